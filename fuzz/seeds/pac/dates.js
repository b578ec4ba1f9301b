// Date and time predicates; ranges that wrap round the week, year or day are in
// wrap.js, since the peer does not wrap them.
function FindProxyForURL(url, host) {
    var r = [
        weekdayRange("FRI"), weekdayRange("MON", "FRI"), weekdayRange("mon", "thu"), weekdayRange("SUN", "GMT"),
        weekdayRange("THU", "FRI", "GMT"), weekdayRange("XYZ"), weekdayRange("FRI", "gmt"),
        dateRange(15), dateRange(1), dateRange(31), dateRange(10, 20), dateRange("MAR"), dateRange("DEC"),
        dateRange("JAN", "MAR"), dateRange(2024), dateRange(2023, 2024), dateRange(2025, 2030),
        dateRange(1, "MAR", 15, "MAR"), dateRange(16, "MAR", 1, "APR"), dateRange("OCT", 2023, "MAR", 2024),
        dateRange("JAN", 2024, "JAN", 2024), dateRange(1, "JAN", 2024, 29, "FEB", 2024),
        dateRange(31, "DEC", 2023, 1, "JAN", 2024), dateRange(15, "GMT"), dateRange("MAR", "GMT"),
        timeRange(12), timeRange(0), timeRange(23), timeRange(8, 17), timeRange(12, 13), timeRange(0, 12),
        timeRange(12, 30, 13, 0), timeRange(8, 0, 8, 30), timeRange(12, 30, 0, 12, 30, 45),
        timeRange(0, 0, 0, 0, 0, 0), timeRange(23, 59, 0, 23, 59, 59), timeRange(12, "GMT"),
        timeRange(8, 17, "GMT"), timeRange(12, 0, 12, 30), timeRange(12, 31, 13, 0)
    ];
    var s = "";
    for (var i = 0; i < r.length; i++)
        s += r[i] ? "1" : "0";
    return "PROXY d" + s + ":1";
}
