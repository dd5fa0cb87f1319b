// The page's interface to the desktop shell, injected into the top frame of every page before
// the page's own scripts. The key below is replaced by the window's secret, so that only this script
// (and not a sub-frame calling the message handler directly) speaks for the page.
(() => {
  'use strict';
  if (window.corvane || !window.webkit || !window.webkit.messageHandlers.corvane) return;
  const key = '@KEY@';
  const handler = window.webkit.messageHandlers.corvane;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;

  const send = (message) =>
    post(stringify(Object.assign({ key }, message))).then((reply) => {
      const answer = parse(reply);
      if (answer.ok) return answer.value;
      throw answer.error;
    });

  const listeners = new Map();
  let nextId = 1;

  // Called by the shell to deliver an event to the listeners registered at this moment.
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
  Object.defineProperty(window, '__corvane_deliver', { value: deliver });

  const api = {
    invoke: (command, args) =>
      send({ kind: 'invoke', command: String(command), args: args === undefined ? {} : args }),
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
    app: Object.freeze({ name: '@NAME@', version: '@VERSION@' }),
  };
  Object.defineProperty(window, 'corvane', { value: Object.freeze(api), enumerable: true });
})();
