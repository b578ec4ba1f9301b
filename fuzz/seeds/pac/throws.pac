var FindProxyForURL = function (url, host) { throw new Error(url + host); };
