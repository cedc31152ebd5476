import { render, waitFor } from '@testing-library/react';
import { AgentIcon, TONES, toneForName } from './brand';

describe('brand pieces', () => {
  test('a name always gets the same tone, and never neutral', () => {
    const names = Array.from({ length: 300 }, (_, i) => `agent-${i}`);
    for (const name of names) {
      expect(toneForName(name)).toBe(toneForName(name));
      expect(toneForName(name)).not.toBe('neutral');
    }
    expect(new Set(names.map(toneForName)).size).toBe(7);
    expect(TONES).toHaveLength(8);
  });

  test('an emoji renders as text; icon sizes and strokes follow the tile', async () => {
    const { container, rerender } = render(<AgentIcon icon="🦊" size={40} />);
    expect(container.textContent).toBe('🦊');
    rerender(<AgentIcon icon="Rocket" size={20} />);
    let svg = container.querySelector('svg')!;
    expect([svg.getAttribute('width'), svg.getAttribute('stroke-width')]).toEqual(['11', '1.75']);
    rerender(<AgentIcon icon="Rocket" size={40} />);
    svg = container.querySelector('svg')!;
    expect([svg.getAttribute('width'), svg.getAttribute('stroke-width')]).toEqual(['22', '2']);
    // A name outside the quick set appears once the full set has loaded.
    rerender(<AgentIcon icon="Anchor" size={40} />);
    await waitFor(() => expect(container.querySelector('svg.lucide-anchor')).not.toBeNull());
  });
});
