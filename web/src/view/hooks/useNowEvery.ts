/** The current time, read again every `ms` milliseconds while `on`; the render that uses it follows. */
import { useEffect, useState } from 'react';

export function useNowEvery(ms: number, on = true): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return;
    const timer = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(timer);
  }, [ms, on]);
  return now;
}
