/*
 * JSON.toString(value, keysToDrop, escapeNonAscii): the serializer whose
 * output the vault's files hold. No blanks; object members in enumeration
 * order; strings in double quotes with the backslash, the quote and control
 * characters escaped (\b \t \n \f \r, others as \u and four lower-case hex
 * digits), characters from U+0080 up escaped the same way only when
 * escapeNonAscii is true; numbers, true, false and null as the engine prints
 * them. Members named in keysToDrop are left out at every level. A value
 * with no JSON form (undefined, a function, a number that is not finite) is
 * an error. The engine's own JSON.parse and JSON.stringify stay.
 */
(function () {
    var HEX = '0123456789abcdef';

    function unicodeEscape(code) {
        return '\\u' + HEX.charAt((code >> 12) & 15) + HEX.charAt((code >> 8) & 15) +
            HEX.charAt((code >> 4) & 15) + HEX.charAt(code & 15);
    }

    var SHORT = {'"': '\\"', '\\': '\\\\', '\b': '\\b', '\t': '\\t', '\n': '\\n', '\f': '\\f',
                 '\r': '\\r'};
    // One pass of the engine's own replace: the index holds thousands of
    // strings, most with nothing to escape.
    var SPECIAL = /["\\\u0000-\u001f]/g;
    var SPECIAL_OR_NON_ASCII = /["\\\u0000-\u001f\u0080-\uffff]/g;

    function escapeChar(c) {
        return SHORT.hasOwnProperty(c) ? SHORT[c] : unicodeEscape(c.charCodeAt(0));
    }

    function quote(s, escapeNonAscii) {
        return '"' + s.replace(escapeNonAscii ? SPECIAL_OR_NON_ASCII : SPECIAL, escapeChar) + '"';
    }

    function dropped(key, keysToDrop) {
        if (!keysToDrop)
            return false;
        for (var i = 0; i < keysToDrop.length; i++)
            if (keysToDrop[i] == key)
                return true;
        return false;
    }

    function serialize(value, keysToDrop, escapeNonAscii) {
        if (value instanceof String || value instanceof Number || value instanceof Boolean)
            value = value.valueOf();
        switch (typeof value) {
        case 'string':
            return quote(value, escapeNonAscii);
        case 'number':
            if (!isFinite(value))
                throw new TypeError('JSON.toString: the number ' + value + ' has no JSON form.');
            return String(value);
        case 'boolean':
            return String(value);
        case 'object':
            if (value === null)
                return 'null';
            var parts = [];
            if (Array.isArray(value)) {
                for (var i = 0; i < value.length; i++)
                    parts.push(serialize(value[i], keysToDrop, escapeNonAscii));
                return '[' + parts.join(',') + ']';
            }
            for (var key in value) {
                if (!Object.prototype.hasOwnProperty.call(value, key) || dropped(key, keysToDrop))
                    continue;
                parts.push(quote(key, escapeNonAscii) + ':' + serialize(value[key], keysToDrop, escapeNonAscii));
            }
            return '{' + parts.join(',') + '}';
        default:
            throw new TypeError('JSON.toString: a value of type ' + typeof value + ' has no JSON form.');
        }
    }

    JSON.toString = function (value, keysToDrop, escapeNonAscii) {
        return serialize(value, keysToDrop, escapeNonAscii === true);
    };
})();
