import { anyListMounting, MOUNT_ALL_EVENT, registerMountingList, requestMountAllMessages } from './messageMount';

test('two lists mounting: busy until both release; a second release of one counts once', () => {
  const a = registerMountingList();
  const b = registerMountingList();
  a();
  a();
  expect(anyListMounting()).toBe(true);
  b();
  expect(anyListMounting()).toBe(false);
});

test('mount-all is a window event', () => {
  const seen = vi.fn();
  window.addEventListener(MOUNT_ALL_EVENT, seen);
  requestMountAllMessages();
  window.removeEventListener(MOUNT_ALL_EVENT, seen);
  expect(seen).toHaveBeenCalledTimes(1);
});
