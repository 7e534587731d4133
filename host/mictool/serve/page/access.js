// The token that a server listening beyond loopback asks for before it starts or changes
// anything. It is given once in the address's fragment (http://station:8080/#token=...), which
// the browser never sends, kept for this tab only, taken out of the address bar, and sent with
// every change.
'use strict';

const accessToken = (() => {
  const given = /(?:^#|&)token=([^&]+)/.exec(window.location.hash);
  if (given) {
    sessionStorage.setItem('mictool-token', decodeURIComponent(given[1]));
    window.history.replaceState(null, '', window.location.pathname + window.location.search);
  }
  return sessionStorage.getItem('mictool-token');
})();

// A change: POST with the token when there is one, the body as JSON.
function post(path, body) {
  const headers = { 'Content-Type': 'application/json' };
  if (accessToken) headers.Authorization = `Bearer ${accessToken}`;
  return fetch(path, {
    method: 'POST',
    headers,
    body: body === undefined ? '{}' : JSON.stringify(body),
  });
}
