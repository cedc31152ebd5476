import { startApp, waitBooted, call } from './harness.mjs';
const app = await startApp();
try {
  const d = app.driver;
  await d.sleep(3000);
  console.log('url', await d.getCurrentUrl());
  console.log('internals', await d.executeScript('return typeof window.__QUORVIK_INTERNALS__'));
  console.log('booted', await d.executeScript('return window.__QUORVIK_BOOTED__'));
  console.log(await call(d, 'get_app_urls', {}));
  console.log(await call(d, 'plugin:app|version', {}));
} catch (e) { console.log('ERR', e); }
console.log(app.log().slice(0, 3000));
await app.stop();
