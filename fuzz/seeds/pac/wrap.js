// Ranges whose end comes before their start wrap round the week, year or day.
function FindProxyForURL(url, host) {
    var r = [weekdayRange("SAT", "SUN"), weekdayRange("FRI", "MON"), dateRange(20, 5), dateRange("NOV", "FEB"),
             dateRange(1, "DEC", 15, "JAN"), timeRange(22, 2), timeRange(23, 0, 0, 30)];
    var s = "";
    for (var i = 0; i < r.length; i++)
        s += r[i] ? "1" : "0";
    return s;
}
