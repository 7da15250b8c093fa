// The start page: proves the way to the program and back (a command through the bridge, then an
// event that the program hands to this page) and shows the outcome.
(function () {
  'use strict';
  const detail = document.getElementById('detail');
  function show(state, text) {
    document.body.dataset.state = state;
    detail.textContent = text;
  }
  const host = window.__WEBSHELL__;
  if (!host) {
    show('failed', 'The bridge to the program is missing.');
    return;
  }
  let received;
  const arrived = new Promise(function (resolve) { received = resolve; });
  host.event.listen('start-page://echo', function (event) { received(event.payload); })
    .then(function () { return host.invoke('get_app_data_dir'); })
    .then(function (folder) {
      return host.event.emit('start-page://echo', folder).then(function () { return arrived; });
    })
    .then(function (folder) { show('ready', 'Connected to the program. Data folder: ' + folder); })
    .catch(function (error) { show('failed', 'The program did not answer: ' + String(error)); });
})();
