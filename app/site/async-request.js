// Qo.request: a promise around one XMLHttpRequest. Resolves with the request
// for a 2xx status, rejects otherwise or on a network error.
(function () {
  var Qo = window.Qo = window.Qo || {};
  Qo.request = function (params) {
    return new Promise(function (resolve, reject) {
      var xhr = new XMLHttpRequest();
      xhr.open(params.method || 'GET', params.url);
      xhr.onload = function () {
        if (xhr.status >= 200 && xhr.status <= 299) resolve(xhr); else reject(xhr);
      };
      xhr.onerror = function () { reject(xhr); };
      var body = params.body;
      if (body !== null && typeof body === 'object') body = JSON.stringify(body);
      xhr.send(body === undefined ? null : body);
    });
  };
})();
