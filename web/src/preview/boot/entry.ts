// The bundle entry of the preview bootstrap (built on its own as one ES2017 script).
import { startPreviewFrame } from './bootstrap';

startPreviewFrame(window, document.currentScript as HTMLScriptElement | null);
