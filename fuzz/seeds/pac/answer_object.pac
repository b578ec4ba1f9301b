function FindProxyForURL(url, host) {
    return { toString: function () { return "PROXY object.example:1"; } };
}
