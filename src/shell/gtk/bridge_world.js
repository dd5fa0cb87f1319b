// The shell's end of the page bridge in WebKitGTK, run in a script world of its own at the
// start of the top frame's document. Page scripts cannot enter this world: they see neither
// the message handler nor the key nor these built-ins. Each request of the page world is sent
// on with the address of the document this script started in, so the shell judges the
// document that asked, never one that has replaced it.
(() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvane;
  if (!handler) return;
  const key = '@KEY@';
  const documentUrl = String(document.URL);
  const documentOrigin = (() => {
    try {
      const url = new URL(documentUrl);
      return url.host ? url.protocol + '//' + url.host : 'null';
    } catch (error) {
      return 'null';
    }
  })();
  const post = handler.postMessage.bind(handler);
  const answer = (text) => document.dispatchEvent(new CustomEvent('corvane:answer', { detail: text }));

  document.addEventListener('corvane:request', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    post({ key, url: documentUrl, message: text }).then(answer, (error) => {
      let id = null;
      try { id = JSON.parse(text).id; } catch (ignored) { /* the shell refuses it anyway */ }
      answer(JSON.stringify({ id, ok: false, error: String(error) }));
    });
  });

  // The shell's events, meant for a document of `origin` (not one that replaced it since).
  Object.defineProperty(window, '__corvane_deliver', {
    value: (origin, name, payload, windowLabel) => {
      if (origin !== documentOrigin) return;
      const detail = JSON.stringify({ name, payload, windowLabel });
      document.dispatchEvent(new CustomEvent('corvane:event', { detail }));
    },
  });
})();
