type Module = typeof import('./workbenchShown');

async function fresh(): Promise<Module> {
  vi.resetModules();
  return import('./workbenchShown');
}

test('a callback waits for the first show and runs once; later ones run at once', async () => {
  const m = await fresh();
  const calls: string[] = [];
  m.whenWorkbenchShown(() => calls.push('early'));
  const forget = m.whenWorkbenchShown(() => calls.push('forgotten'));
  forget();
  expect(calls).toEqual([]);
  m.markWorkbenchShown();
  m.markWorkbenchShown();
  expect(calls).toEqual(['early']);
  m.whenWorkbenchShown(() => calls.push('late'));
  expect(calls).toEqual(['early', 'late']);
});
