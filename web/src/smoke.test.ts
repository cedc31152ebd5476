test('test environment has a DOM', () => {
  document.body.innerHTML = '<p id="x">hi</p>';
  expect(document.getElementById('x')?.textContent).toBe('hi');
});
