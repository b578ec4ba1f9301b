// Helper functions that proxy auto-configuration scripts may call. The natives
// getLocalIP() and getHostByName(name) are defined by the program.

function alert() {}

function myIpAddress() {
    return getLocalIP();
}

function dnsResolve(host) {
    var address = getHostByName(String(host));
    return address === undefined ? null : address;
}

function isResolvable(host) {
    return dnsResolve(host) !== null;
}

function isPlainHostName(host) {
    return String(host).indexOf(".") < 0;
}

function dnsDomainIs(host, domain) {
    host = String(host);
    domain = String(domain);
    return host.length >= domain.length && host.substring(host.length - domain.length) === domain;
}

function dnsDomainLevels(host) {
    return String(host).split(".").length - 1;
}

function localHostOrDomainIs(host, hostdom) {
    host = String(host);
    hostdom = String(hostdom);
    if (host === hostdom)
        return true;
    return host.indexOf(".") < 0 && hostdom.indexOf(host + ".") === 0;
}

// Shell patterns: "*" any text, "?" any one character, "[...]" and "[!...]"
// a character class; everything else stands for itself.
function shExpMatch(text, pattern) {
    var source = "";
    pattern = String(pattern);
    for (var i = 0; i < pattern.length; i++) {
        var c = pattern.charAt(i);
        var close = c === "[" ? pattern.indexOf("]", i + 2) : -1;
        if (c === "*") {
            source += ".*";
        } else if (c === "?") {
            source += ".";
        } else if (close > 0) {
            var body = pattern.substring(i + 1, close);
            var negate = body.charAt(0) === "!" || body.charAt(0) === "^";
            if (negate)
                body = body.substring(1);
            source += "[" + (negate ? "^" : "") + body.replace(/[\\\]\[^]/g, "\\$&") + "]";
            i = close;
        } else if ("\\^$.|+()[]{}/".indexOf(c) >= 0) {
            source += "\\" + c;
        } else {
            source += c;
        }
    }
    return new RegExp("^" + source + "$").test(String(text));
}

// The four bytes of a dotted IPv4 address as one number, or null.
function __pacIPv4(text) {
    var parts = String(text).split(".");
    if (parts.length !== 4)
        return null;
    var value = 0;
    for (var i = 0; i < 4; i++) {
        if (!/^[0-9]{1,3}$/.test(parts[i]) || Number(parts[i]) > 255)
            return null;
        value = value * 256 + Number(parts[i]);
    }
    return value;
}

function isInNet(host, pattern, mask) {
    var address = __pacIPv4(host);
    if (address === null) {
        var resolved = dnsResolve(host);
        address = resolved === null ? null : __pacIPv4(resolved);
    }
    var net = __pacIPv4(pattern), bits = __pacIPv4(mask);
    if (address === null || net === null || bits === null)
        return false;
    for (var i = 0; i < 4; i++) {
        var shift = Math.pow(256, 3 - i);
        var m = Math.floor(bits / shift) % 256;
        if ((Math.floor(address / shift) % 256 & m) !== (Math.floor(net / shift) % 256 & m))
            return false;
    }
    return true;
}

// The arguments without a trailing "GMT", and whether it was there.
function __pacArgs(args) {
    var list = Array.prototype.slice.call(args);
    var gmt = list.length > 0 && list[list.length - 1] === "GMT";
    if (gmt)
        list.pop();
    return { list: list, gmt: gmt };
}

// Within [low, high] when low <= high, else within the range that wraps round.
function __pacWithin(value, low, high) {
    return low <= high ? low <= value && value <= high : value >= low || value <= high;
}

var __pacDays = ["SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"];
var __pacMonths = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"];

function weekdayRange() {
    var a = __pacArgs(arguments);
    if (a.list.length < 1 || a.list.length > 2)
        return false;
    var first = __pacDays.indexOf(a.list[0]);
    var last = a.list.length === 2 ? __pacDays.indexOf(a.list[1]) : first;
    if (first < 0 || last < 0)
        return false;
    var now = new Date();
    return __pacWithin(a.gmt ? now.getUTCDay() : now.getDay(), first, last);
}

function dateRange() {
    var a = __pacArgs(arguments);
    var now = new Date();
    var current = {
        day: a.gmt ? now.getUTCDate() : now.getDate(),
        month: a.gmt ? now.getUTCMonth() : now.getMonth(),
        year: a.gmt ? now.getUTCFullYear() : now.getFullYear()
    };
    var weight = { year: 10000, month: 100, day: 1 };
    // Each argument is a day (1-31), a month name or a year.
    var parts = [];
    for (var i = 0; i < a.list.length; i++) {
        var value = a.list[i];
        var month = __pacMonths.indexOf(value);
        if (month >= 0)
            parts.push({ kind: "month", value: month });
        else if (typeof value === "number" && value >= 1 && value <= 31 && value % 1 === 0)
            parts.push({ kind: "day", value: value });
        else if (typeof value === "number" && value > 31 && value % 1 === 0)
            parts.push({ kind: "year", value: value });
        else
            return false;
    }
    var n = parts.length;
    if (n !== 1 && n !== 2 && n !== 4 && n !== 6)
        return false;
    // The first half of the arguments is the start, the second the end; each
    // side compares as one number, year before month before day.
    var half = n === 1 ? 1 : n / 2;
    var from = 0, to = 0, today = 0, hasYear = false;
    for (var k = 0; k < half; k++) {
        var low = parts[k], high = parts[n === 1 ? k : half + k];
        if (low.kind !== high.kind)
            return false;
        from += low.value * weight[low.kind];
        to += high.value * weight[high.kind];
        today += current[low.kind] * weight[low.kind];
        hasYear = hasYear || low.kind === "year";
    }
    return hasYear ? from <= today && today <= to : __pacWithin(today, from, to);
}

// Bounds are inclusive at the precision given: hours, minutes or seconds.
function timeRange() {
    var a = __pacArgs(arguments);
    var v = a.list;
    for (var i = 0; i < v.length; i++) {
        if (typeof v[i] !== "number")
            return false;
    }
    var now = new Date();
    var hour = a.gmt ? now.getUTCHours() : now.getHours();
    var minute = hour * 60 + (a.gmt ? now.getUTCMinutes() : now.getMinutes());
    var second = minute * 60 + (a.gmt ? now.getUTCSeconds() : now.getSeconds());
    switch (v.length) {
        case 1:
            return hour === v[0];
        case 2:
            return __pacWithin(hour, v[0], v[1]);
        case 4:
            return __pacWithin(minute, v[0] * 60 + v[1], v[2] * 60 + v[3]);
        case 6:
            return __pacWithin(second, (v[0] * 60 + v[1]) * 60 + v[2], (v[3] * 60 + v[4]) * 60 + v[5]);
        default:
            return false;
    }
}
