import { WEB_CAPABILITIES } from '../host/capabilities';
import { capabilitiesStore } from '../host/nativeHost';
import { currentFormFactor, onFormFactorChange, startFormFactorTracking } from './formFactor';

function resize(innerWidth: number, innerHeight: number): void {
  Object.assign(window, { innerWidth, innerHeight });
  window.dispatchEvent(new Event('resize'));
}

afterEach(() => Object.assign(window, { innerWidth: 1024, innerHeight: 768 }));

test('the tracker follows the window on a mobile family, ignores a keyboard, and stopping returns to a desktop', () => {
  capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES, family: 'mobile' } });
  Object.assign(window, { innerWidth: 800, innerHeight: 1000 });
  const changes: string[] = [];
  const off = onFormFactorChange(() => changes.push(currentFormFactor()));
  const stop = startFormFactorTracking();
  expect(currentFormFactor()).toBe('tablet');
  expect(document.documentElement.getAttribute('data-form-factor')).toBe('tablet');
  // An on-screen keyboard takes height at the same width: still a tablet.
  resize(800, 500);
  expect(currentFormFactor()).toBe('tablet');
  resize(390, 800);
  expect(currentFormFactor()).toBe('phone');
  stop();
  expect(currentFormFactor()).toBe('desktop');
  expect(document.documentElement.hasAttribute('data-form-factor')).toBe(false);
  resize(800, 1000);
  expect(currentFormFactor()).toBe('desktop');
  expect(changes).toEqual(['tablet', 'phone', 'desktop']);
  off();
});

test('a new tracker does not remember the previous one’s heights', () => {
  capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES, family: 'mobile' } });
  Object.assign(window, { innerWidth: 800, innerHeight: 1000 });
  startFormFactorTracking()();
  Object.assign(window, { innerWidth: 800, innerHeight: 500 });
  const stop = startFormFactorTracking();
  expect(currentFormFactor()).toBe('phone');
  stop();
});
