// Runs before the application's modules. If they fail to load, throw during evaluation or never
// finish booting, this replaces the blank window with a static error page.
(function () {
  'use strict';
  var w = window;
  if (w.__QUORVIK_BOOT_GUARD__) return;
  w.__QUORVIK_BOOT_GUARD__ = true;

  var STORE_KEY = 'quorvik.bootFailure';
  var MAX_ERRORS = 10;
  var MAX_TEXT = 400;
  var errors = [];
  var overlay = null;
  var shown = false;

  function booted() {
    return w.__QUORVIK_BOOTED__ === true;
  }

  function add(text) {
    if (booted() || errors.length >= MAX_ERRORS) return;
    errors.push(String(text).slice(0, MAX_TEXT));
  }

  function lastSegment(file) {
    var parts = String(file).split(/[\\/]/);
    return parts[parts.length - 1];
  }

  w.addEventListener(
    'error',
    function (event) {
      var target = event.target;
      if (target && target !== w && target.nodeType === 1) {
        var address = target.src || target.href;
        if (address) {
          add('load failed: ' + address);
          return;
        }
      }
      var text = event.message || 'error';
      if (event.filename) text += ' (' + lastSegment(event.filename) + ':' + event.lineno + ')';
      add(text);
    },
    true,
  );

  w.addEventListener('unhandledrejection', function (event) {
    var reason = event.reason;
    if (reason && reason.message) add((reason.name || 'Error') + ': ' + reason.message);
    else add(String(reason));
  });

  function zh() {
    var lang = (navigator.language || '').toLowerCase();
    return lang.indexOf('zh') === 0;
  }

  function closeMainWindow() {
    var internals = w.__QUORVIK_INTERNALS__;
    if (!internals) return;
    try {
      var args = { label: 'main' };
      if (typeof internals.transport === 'function') {
        internals.transport('plugin:window|close', { kind: 'json', args: args }).catch(function () {});
        return;
      }
      fetch('ipc://localhost/' + encodeURIComponent('plugin:window|close'), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'x-qv-invoke-key': internals.invokeKey },
        body: JSON.stringify(args),
      }).catch(function () {});
    } catch (e) {
      // nothing to close with
    }
  }

  function needsCloseBar() {
    var ua = navigator.userAgent || '';
    return ua.indexOf('Windows') >= 0 || (ua.indexOf('Linux') >= 0 && ua.indexOf('Android') < 0);
  }

  function button(label, primary) {
    var b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    b.style.cssText =
      'font:inherit;font-size:13px;padding:7px 14px;border-radius:6px;cursor:pointer;' +
      (primary
        ? 'background:#c8a24a;border:1px solid #c8a24a;color:#1a1a1a;'
        : 'background:transparent;border:1px solid rgba(128,128,128,0.4);color:inherit;');
    return b;
  }

  function show() {
    if (shown || booted()) return;
    shown = true;
    var list = errors.length ? errors.slice() : ['startup timed out (no error caught)'];
    try {
      localStorage.setItem(STORE_KEY, JSON.stringify({ at: Date.now(), errors: list }));
    } catch (e) {
      // shown on the page only
    }
    var cn = zh();
    overlay = document.createElement('div');
    overlay.setAttribute('role', 'alert');
    overlay.setAttribute('data-boot-guard', '');
    overlay.style.cssText =
      'position:fixed;inset:0;z-index:2147483647;display:flex;align-items:center;justify-content:center;' +
      'padding:24px;box-sizing:border-box;font-family:system-ui,-apple-system,"Segoe UI",sans-serif;' +
      'color-scheme:light dark;background:Canvas;color:CanvasText;';

    if (needsCloseBar()) {
      var bar = document.createElement('div');
      bar.setAttribute('data-shell-drag-region', '');
      bar.style.cssText = 'position:absolute;top:0;left:0;right:0;height:36px;display:flex;justify-content:flex-end;';
      var close = document.createElement('button');
      close.type = 'button';
      close.textContent = cn ? '关闭' : 'Close';
      close.style.cssText =
        'height:36px;border:none;border-radius:0;background:transparent;color:inherit;padding:0 14px;cursor:pointer;font:inherit;font-size:13px;';
      close.addEventListener('click', closeMainWindow);
      bar.appendChild(close);
      overlay.appendChild(bar);
    }

    var card = document.createElement('div');
    card.style.cssText = 'max-width:520px;width:100%;display:flex;flex-direction:column;gap:12px;';
    var title = document.createElement('div');
    title.textContent = cn ? 'Quorvik 没能启动起来' : "Quorvik couldn't start";
    title.style.cssText = 'font-size:16px;font-weight:600;';
    var lead = document.createElement('div');
    lead.textContent = cn
      ? '先点「重新加载」。如果还是这样，把下面的错误信息复制给我们；重新加载成功后，这次的错误也会出现在反馈里。'
      : 'Try Reload first. If it keeps happening, copy the error below and send it to us; after a successful reload it will also be attached to feedback.';
    lead.style.cssText = 'font-size:13px;line-height:1.6;opacity:0.75;';
    var pre = document.createElement('pre');
    pre.textContent = list.join('\n');
    pre.style.cssText =
      'max-height:240px;overflow:auto;margin:0;font-family:ui-monospace,monospace;font-size:12px;white-space:pre-wrap;word-break:break-all;overflow-wrap:anywhere;';
    var row = document.createElement('div');
    row.style.cssText = 'display:flex;gap:8px;';
    var reload = button(cn ? '重新加载' : 'Reload', true);
    reload.addEventListener('click', function () {
      location.reload();
    });
    var copy = button(cn ? '复制错误信息' : 'Copy error', false);
    copy.addEventListener('click', function () {
      var report =
        '[Quorvik boot failure] ' + new Date().toISOString() + '\n' + navigator.userAgent + '\n\n' + list.join('\n');
      try {
        navigator.clipboard.writeText(report).then(
          function () {
            copy.textContent = cn ? '已复制' : 'Copied';
          },
          function () {},
        );
      } catch (e) {
        // no clipboard: the button does nothing
      }
    });
    row.appendChild(reload);
    row.appendChild(copy);
    card.appendChild(title);
    card.appendChild(lead);
    card.appendChild(pre);
    card.appendChild(row);
    overlay.appendChild(card);
    (document.body || document.documentElement).appendChild(overlay);

    // A slow machine rather than a broken start: take the page away once the app boots.
    var watch = setInterval(function () {
      if (!booted()) return;
      clearInterval(watch);
      if (overlay && overlay.parentNode) overlay.parentNode.removeChild(overlay);
      overlay = null;
      try {
        localStorage.removeItem(STORE_KEY);
      } catch (e) {
        // ignored
      }
    }, 1000);
  }

  setTimeout(function () {
    if (errors.length > 0) show();
  }, 10000);
  if (location.port !== '1420') setTimeout(show, 30000);
})();
