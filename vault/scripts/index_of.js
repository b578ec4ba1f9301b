/*
 * Array.prototype.indexOf for engines that lack it (strict equality, optional
 * start index, negative start counted from the end). A no-op where it exists.
 */
if (!Array.prototype.indexOf) {
    Array.prototype.indexOf = function (item, from) {
        var length = this.length >>> 0;
        var i = Number(from) || 0;
        i = i < 0 ? Math.max(0, length + Math.ceil(i)) : Math.floor(i);
        for (; i < length; i++)
            if (i in this && this[i] === item)
                return i;
        return -1;
    };
}
