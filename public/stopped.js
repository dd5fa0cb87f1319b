// The page window main shows when the analysis server has ended by itself: what happened, in
// the configured language, and a way back. The shell gives the language and the server's exit
// status in the address.
(function () {
  'use strict';

  var texts = {
    en: {
      title: 'The analysis server has stopped',
      explanation: 'The analysis server ended unexpectedly. Your data on disk is unaffected; ' +
        'restart Corvane to continue working.',
      status: 'Exit status: ',
      restart: 'Restart Corvane',
      restarting: 'Restarting…',
      failure: 'Corvane could not be restarted: '
    },
    fr: {
      title: 'Le serveur d\u2019analyse s\u2019est arrêté',
      explanation: 'Le serveur d\u2019analyse s\u2019est arrêté de façon inattendue. Vos données ' +
        'sur le disque ne sont pas touchées\u00a0; redémarrez Corvane pour continuer.',
      status: 'Code de sortie\u00a0: ',
      restart: 'Redémarrer Corvane',
      restarting: 'Redémarrage…',
      failure: 'Corvane n\u2019a pas pu redémarrer\u00a0: '
    }
  };

  var query = new URLSearchParams(window.location.search);
  var language = query.get('lang') === 'fr' ? 'fr' : 'en';
  var t = texts[language];
  var status = /^-?[0-9]{1,4}$/.test(query.get('status') || '') ? query.get('status') : '?';

  function byId(id) { return document.getElementById(id); }

  document.documentElement.lang = language;
  byId('title').textContent = t.title;
  byId('explanation').textContent = t.explanation;
  byId('status').textContent = t.status + status;
  var restart = byId('restart');
  restart.textContent = t.restart;
  restart.focus();

  restart.addEventListener('click', function () {
    restart.disabled = true;
    restart.textContent = t.restarting;
    byId('failure').hidden = true;
    window.corvane.invoke('relaunch_app').catch(function (error) {
      restart.disabled = false;
      restart.textContent = t.restart;
      byId('failure').textContent = t.failure + String(error);
      byId('failure').hidden = false;
    });
  });
})();
