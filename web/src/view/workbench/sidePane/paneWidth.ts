import { createContext } from 'react';

/** The width the side pane gives its body, in pixels. */
export const PaneWidthContext = createContext(0);
