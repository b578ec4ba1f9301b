// Host and address predicates; isInNet only on address literals, so that nothing
// is looked up outside this machine.
function FindProxyForURL(url, host) {
    var ip = /^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$/.test(host);
    var r = [
        dnsDomainIs(host, ".example.com"),
        dnsDomainIs(host, "example.com"),
        dnsDomainIs(host, "EXAMPLE.com"),
        isPlainHostName(host),
        localHostOrDomainIs(host, "www.example.com"),
        localHostOrDomainIs(host, "intranet"),
        dnsDomainLevels(host),
        shExpMatch(url, "*/secure/*"),
        shExpMatch(host, "*.example.???"),
        shExpMatch(url, "http://*.example.com/*"),
        shExpMatch(host, "w?w.*"),
        shExpMatch(host, "[a-w]*.example.[^n]*"),
        shExpMatch(url, "*[a-z]*"),
        ip ? isInNet(host, "10.0.0.0", "255.0.0.0") : "-",
        ip ? isInNet(host, "192.168.1.0", "255.255.255.0") : "-",
        ip ? isInNet(host, "127.0.0.1", "255.255.255.255") : "-",
        ip ? isInNet(host, "172.16.0.0", "255.240.0.0") : "-",
        isInNet("localhost", "127.0.0.0", "255.0.0.0"),
        dnsResolve("localhost"),
        isResolvable("localhost")
    ];
    var s = "";
    for (var i = 0; i < r.length; i++)
        s += (r[i] === true ? "1" : r[i] === false ? "0" : String(r[i])) + "|";
    if (host == "direct.example.com")
        return "DIRECT";
    return "PROXY p" + s + ":8080; DIRECT";
}
