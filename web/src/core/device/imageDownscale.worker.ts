import { downscale, type DownscaleRequest } from './downscale';

// Each request is independent; answers carry the request's id.
self.onmessage = (event: MessageEvent<DownscaleRequest>) => {
  void downscale(event.data).then((answer) => (self as unknown as Worker).postMessage(answer));
};
