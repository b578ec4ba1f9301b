function FindProxyForURL(url, host) {
    if (isPlainHostName(host) || dnsDomainIs(host, ".example.com") && !localHostOrDomainIs(host, "www.example.com"))
        return "DIRECT";
    if (isInNet(dnsResolve(host), "10.0.0.0", "255.0.0.0") || shExpMatch(url, "http://*.example.*/[a-z]?/*"))
        return "PROXY [::1]:3128; DIRECT";
    if (weekdayRange("MON", "FRI", "GMT") && timeRange(9, 17) && dateRange("JAN", "DEC"))
        return "PROXY proxy.example.com:8080";
    return "PROXY " + myIpAddress() + ":" + dnsDomainLevels(host);
}
