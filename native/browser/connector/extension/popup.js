'use strict';

const TEXTS = {
  en: {
    connected: 'Connected to Quorvik',
    notConnected: 'Not connected (Quorvik is not running)',
    hintConnected:
      'Quorvik only works in the "Quorvik" tab group; dragging a tab into it hands that tab over. Quorvik asks you before it starts.',
    hintNotConnected: 'It connects automatically once Quorvik is open.',
    notPaired: 'Not connected (Quorvik did not accept this extension)',
    hintNotPaired:
      'Quorvik rewrote this extension with a new pairing key. Reload it on the extensions page, then press Reconnect.',
    disconnect: 'Disconnect',
    reconnect: 'Reconnect',
  },
  zh: {
    connected: '已连接 Quorvik',
    notConnected: '未连接（Quorvik 没在运行）',
    hintConnected: 'Quorvik 只在「Quorvik」标签组里工作；把标签页拖进这个组，就等于交给它。每次开始前 Quorvik 会先问你。',
    hintNotConnected: '打开 Quorvik 后会自动连上。',
    notPaired: '未连接（Quorvik 没有接受这个扩展）',
    hintNotPaired: 'Quorvik 已用新的配对密钥重写了这个扩展。请在扩展程序页面重新加载它，然后点“重新连接”。',
    disconnect: '断开',
    reconnect: '重新连接',
  },
};

const lang = (navigator.language || '').toLowerCase().startsWith('zh') ? 'zh' : 'en';
const t = TEXTS[lang];

function ask(type) {
  return new Promise((resolve) => {
    try {
      chrome.runtime.sendMessage({ type }, (answer) => {
        void chrome.runtime.lastError;
        resolve(answer);
      });
    } catch {
      resolve(undefined);
    }
  });
}

function render(status) {
  const connected = !!(status && status.connected);
  const refused = !connected && !!(status && status.pairingRefused);
  document.getElementById('state').className = connected ? 'on' : '';
  document.getElementById('label').textContent = connected ? t.connected : refused ? t.notPaired : t.notConnected;
  document.getElementById('hint').textContent = connected
    ? t.hintConnected
    : refused
      ? t.hintNotPaired
      : t.hintNotConnected;
  const button = document.getElementById('action');
  button.textContent = connected ? t.disconnect : t.reconnect;
  button.hidden = false;
  button.onclick = async () => {
    await ask(connected ? 'disconnect' : 'connect');
    setTimeout(refresh, 600);
  };
}

async function refresh() {
  render(await ask('status'));
}

refresh();
