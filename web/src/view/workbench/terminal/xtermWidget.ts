/** The terminal widget and its fit add-on, loaded with their style sheet on first use. */
import '@xterm/xterm/css/xterm.css';

export { Terminal } from '@xterm/xterm';
export { FitAddon } from '@xterm/addon-fit';
