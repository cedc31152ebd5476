import { describe, expect, it, vi } from 'vitest';
import { afterFirstInput } from './afterFirstInput';

describe('afterFirstInput', () => {
  it.each([
    { name: 'a key press', first: () => new KeyboardEvent('keydown', { key: 'a' }) },
    { name: 'a pointer press', first: () => new Event('pointerdown') },
  ])('runs once on $name and not on later input', ({ first }) => {
    const target = new EventTarget();
    const callback = vi.fn();
    afterFirstInput(callback, target);
    target.dispatchEvent(first());
    target.dispatchEvent(new KeyboardEvent('keydown', { key: 'b' }));
    target.dispatchEvent(new Event('pointerdown'));
    expect(callback).toHaveBeenCalledTimes(1);
  });

  it('ignores events that are not input', () => {
    const target = new EventTarget();
    const callback = vi.fn();
    afterFirstInput(callback, target);
    for (const type of ['pointermove', 'focus', 'scroll', 'keyup']) target.dispatchEvent(new Event(type));
    expect(callback).not.toHaveBeenCalled();
  });

  it('never runs once cancelled', () => {
    const target = new EventTarget();
    const callback = vi.fn();
    afterFirstInput(callback, target)();
    target.dispatchEvent(new Event('keydown'));
    expect(callback).not.toHaveBeenCalled();
  });

  it('sees input that a page element stops from bubbling', () => {
    const callback = vi.fn();
    const stop = afterFirstInput(callback);
    const field = document.createElement('textarea');
    field.addEventListener('keydown', (e) => e.stopPropagation());
    document.body.append(field);
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'x', bubbles: true }));
    field.remove();
    stop();
    expect(callback).toHaveBeenCalledTimes(1);
  });
});
