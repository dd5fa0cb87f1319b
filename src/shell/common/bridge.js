// The page's interface to the desktop shell, injected into the top frame of every page before
// the page's own scripts. It holds no secret: the shell decides who may use it by the
// document each message comes from, as the web view reports it (WebView2: the message's
// source) or as the shell's own script in a world of its own reports it (WebKitGTK: a page
// cannot reach that world). Calls and answers are matched by id, so the same script serves a
// transport that answers a message with a reply and one that answers with a message back.
(() => {
  'use strict';
  const transport = '@TRANSPORT@';
  if (window.corvane) return;
  const webview = window.chrome && window.chrome.webview;
  if (transport === 'webview2' && !webview) return;
  // WebView2 runs this script in frames too; only the top document gets the interface (the
  // shell also admits only the top document's messages).
  if (transport === 'webview2' && window.top !== window) return;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const documentUrl = String(document.URL);
  // "scheme://host[:port]" of this document, as the shell writes origins.
  const documentOrigin = (() => {
    try {
      const url = new URL(documentUrl);
      return url.host ? url.protocol + '//' + url.host : 'null';
    } catch (error) {
      return 'null';
    }
  })();

  const pending = new Map();
  let nextRequest = 1;
  const receive = (text) => {
    let answer;
    try { answer = parse(text); } catch (error) { return; }
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (answer.ok) call.resolve(answer.value); else call.reject(answer.error);
  };

  const listeners = new Map();
  let nextId = 1;
  // Delivers an event to the listeners registered at this moment.
  const deliver = (name, payload, windowLabel) => {
    for (const [id, listener] of Array.from(listeners)) {
      if (listener.name !== name) continue;
      try {
        listener.handler({ event: name, payload, windowLabel, id });
      } catch (error) {
        console.error(error);
      }
    }
  };

  let post;
  if (transport === 'webview2') {
    post = webview.postMessage.bind(webview);
    webview.addEventListener('message', (event) => {
      if (typeof event.data === 'string') receive(event.data);
    });
    // The shell's events, meant for a document of `origin` (not one that replaced it since).
    Object.defineProperty(window, '__corvane_deliver', {
      value: (origin, name, payload, windowLabel) => {
        if (origin === documentOrigin) deliver(name, payload, windowLabel);
      },
    });
  } else {
    // WebKitGTK: the shell's end listens in its own script world, on this document.
    const dispatch = document.dispatchEvent.bind(document);
    const Custom = CustomEvent;
    post = (text) => dispatch(new Custom('corvane:request', { detail: text }));
    document.addEventListener('corvane:answer', (event) => {
      if (typeof event.detail === 'string') receive(event.detail);
    });
    document.addEventListener('corvane:event', (event) => {
      if (typeof event.detail !== 'string') return;
      const message = parse(event.detail);
      deliver(message.name, message.payload, message.windowLabel);
    });
  }

  const send = (message) => new Promise((resolve, reject) => {
    const id = nextRequest++;
    pending.set(id, { resolve, reject });
    post(stringify({ ...message, id }));
  });

  const service = (name, args) => send({ kind: 'service', name, args: args === undefined ? {} : args });
  const operations = (area, names) => {
    const object = {};
    for (const name of names) object[name] = (args) => service(area + '.' + name, args);
    return object;
  };

  // Binary data crosses the bridge as base64.
  const toBase64 = (bytes) => {
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  };
  const fromBase64 = (text) => {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  };

  const windowQueries = operations('window', ['scaleFactor', 'innerPosition', 'outerPosition', 'innerSize',
    'outerSize', 'title', 'theme', 'currentMonitor', 'primaryMonitor', 'availableMonitors', 'isFullscreen',
    'isMinimized', 'isMaximized', 'isFocused', 'isDecorated', 'isResizable', 'isMaximizable', 'isMinimizable',
    'isClosable', 'isVisible']);
  // Changes to windows are refused by the shell; they are offered so that a page learns why.
  const windowChanges = operations('window', ['create', 'show', 'hide', 'close', 'destroy', 'center', 'setPosition',
    'setSize', 'setMinSize', 'setMaxSize', 'minimize', 'unminimize', 'maximize', 'unmaximize', 'toggleMaximize',
    'setTitle', 'setFocus', 'setFullscreen', 'setDecorations', 'setAlwaysOnTop', 'setResizable', 'setIcon',
    'setCursorIcon', 'setCursorVisible', 'setCursorGrab', 'setCursorPosition', 'startDragging', 'setSkipTaskbar',
    'requestUserAttention', 'print']);

  const api = {
    invoke: (command, args) =>
      send({ kind: 'invoke', command: String(command), args: args === undefined ? {} : args }),
    fs: Object.freeze({
      // Bytes come as base64; { encoding: 'array' } asks for an array of numbers instead.
      readFile: (path, options) => service('fs.readFile', { ...options, path })
        .then((data) => (Array.isArray(data) ? Uint8Array.from(data) : fromBase64(data))),
      readTextFile: (path) => service('fs.readTextFile', { path }),
      writeFile: (path, data) => service('fs.writeFile', {
        path, base64: toBase64(typeof data === 'string' ? new TextEncoder().encode(data) : new Uint8Array(data)) }),
      writeTextFile: (path, text) => api.fs.writeFile(path, String(text)),
      readDir: (path) => service('fs.readDir', { path }),
      copyFile: (from, to) => service('fs.copyFile', { from, to }),
      mkdir: (path, options) => service('fs.mkdir', { ...options, path }),
      removeDir: (path, options) => service('fs.removeDir', { ...options, path }),
      removeFile: (path) => service('fs.removeFile', { path }),
      rename: (from, to) => service('fs.rename', { from, to }),
      exists: (path) => service('fs.exists', { path }),
    }),
    dialog: Object.freeze({
      open: (options) => service('dialog.open', options || {}),
      save: (options) => service('dialog.save', options || {}),
      message: (text, options) => service('dialog.message', { ...options, text: String(text) }),
      ask: (text, options) => service('dialog.ask', { ...options, text: String(text) }),
      confirm: (text, options) => service('dialog.confirm', { ...options, text: String(text) }),
    }),
    opener: Object.freeze({ open: (target) => service('opener.open', { target: String(target) }) }),
    window: Object.freeze({ ...windowQueries, ...windowChanges }),
    shell: Object.freeze(operations('shell', ['execute', 'spawn', 'sidecar'])),
    notification: Object.freeze({
      send: (options) => service('notification.send', options),
      isPermissionGranted: () => Promise.resolve(false),
      requestPermission: () => Promise.resolve('denied'),
    }),
    event: Object.freeze({
      listen: (name, handler) => {
        if (typeof handler !== 'function') return Promise.reject('handler must be a function');
        const id = nextId++;
        listeners.set(id, { name: String(name), handler });
        return Promise.resolve(() => { listeners.delete(id); });
      },
      emit: (name, payload) =>
        send({ kind: 'emit', name: String(name), payload: payload === undefined ? null : payload }),
    }),
    app: Object.freeze({
      name: '@NAME@',
      version: '@VERSION@',
      getName: () => Promise.resolve('@NAME@'),
      getVersion: () => Promise.resolve('@VERSION@'),
      show: () => service('app.show'),
      hide: () => service('app.hide'),
    }),
  };
  Object.defineProperty(window, 'corvane', { value: Object.freeze(api), enumerable: true });
})();
