/*
 * The vault script: the columns of a contents-index row and the keychain
 * object, which holds the index, the key table read from encryptionKeys.js
 * and, while a level is unlocked, its level key.
 */
var INDEX_UUID = 0;
var INDEX_TYPE = 1;
var INDEX_NAME = 2;
var INDEX_URL = 3;
var INDEX_DATE = 4;
var INDEX_FOLDER_ID = 5;
var INDEX_PASSWORD_STRENGTH = 6;
var INDEX_TRASHED = 7;

var keychain = {
    items: [],
    keyIDs: { SL3: null, SL5: null },
    iterations: { SL3: 1000, SL5: 1000 },
    encryptionKey: { SL3: null, SL5: null },
    encryptedHighEncryptionKey: { SL3: null, SL5: null },
    encryptedHighEncryptionKeyVerification: { SL3: null, SL5: null },

    // The row of the item or folder, or -1.
    getIndexByID: function (uuid) {
        for (var i = 0; i < this.items.length; i++) {
            var row = this.items[i];
            if (row && row[INDEX_UUID] == uuid)
                return i;
        }
        return -1;
    },

    // The level ('SL3' or 'SL5') whose key has this id, or null. Ids are
    // hexadecimal and compared without case.
    levelOfKeyID: function (keyID) {
        if (keyID === null || keyID === undefined)
            return null;
        var id = String(keyID).toUpperCase();
        if (this.keyIDs.SL3 !== null && this.keyIDs.SL3 !== undefined && String(this.keyIDs.SL3).toUpperCase() == id)
            return 'SL3';
        if (this.keyIDs.SL5 !== null && this.keyIDs.SL5 !== undefined && String(this.keyIDs.SL5).toUpperCase() == id)
            return 'SL5';
        return null;
    },

    // Raises for a key file object that does not have the shape the vault
    // reads: ids and key texts that are strings, a list that is an array of
    // at most maxEntries entries, and iteration counts from 1 to maxIterations.
    // Loops and key derivations then stay bounded whatever the file says.
    checkEncryptionKeys: function (keys, maxIterations, maxEntries) {
        // The vault code passes its own bounds; these are the same.
        maxIterations = maxIterations || 1000000;
        maxEntries = maxEntries || 1000;
        function isText(value) {
            return value === undefined || value === null || typeof value === 'string';
        }
        if (keys === null || typeof keys !== 'object' || Array.isArray(keys))
            throw new Error('The key file does not hold an object.');
        if (!isText(keys.SL3) || !isText(keys.SL5))
            throw new Error('The key ids of the key file are not text.');
        var list = keys.list;
        if (list === undefined || list === null)
            return;
        if (!Array.isArray(list) || list.length > maxEntries)
            throw new Error('The key list of the key file is not a list of at most ' + maxEntries + ' entries.');
        for (var i = 0; i < list.length; i++) {
            var entry = list[i];
            if (!entry || typeof entry !== 'object')
                continue;
            if (!isText(entry.identifier) || !isText(entry.data) || !isText(entry.validation))
                throw new Error('An entry of the key file holds a member that is not text.');
            var n = entry.iterations;
            if (n !== undefined && !(typeof n === 'number' && Math.floor(n) === n && n >= 1 && n <= maxIterations))
                throw new Error('An entry of the key file has an iteration count that is not from 1 to ' +
                                maxIterations + '.');
        }
    },

    // Takes the key file's object; both levels are locked afterwards. A file
    // that fails the check changes nothing.
    setEncryptionKeys: function (keys, maxIterations, maxEntries) {
        this.checkEncryptionKeys(keys, maxIterations, maxEntries);
        this.iterations.SL3 = 1000;
        this.iterations.SL5 = 1000;
        this.encryptionKey.SL3 = null;
        this.encryptionKey.SL5 = null;
        this.encryptedHighEncryptionKey.SL3 = null;
        this.encryptedHighEncryptionKey.SL5 = null;
        this.encryptedHighEncryptionKeyVerification.SL3 = null;
        this.encryptedHighEncryptionKeyVerification.SL5 = null;
        this.keyIDs.SL3 = keys.SL3;
        this.keyIDs.SL5 = keys.SL5;
        var list = keys.list || [];
        for (var i = 0; i < list.length; i++) {
            var entry = list[i];
            if (!entry)
                continue;
            var level = this.levelOfKeyID(entry.identifier);
            if (level === null)
                continue;
            this.encryptedHighEncryptionKey[level] = entry.data;
            this.encryptedHighEncryptionKeyVerification[level] = entry.validation;
            if (entry.iterations !== undefined)
                this.iterations[level] = entry.iterations;
        }
    },

    // The level key of an unlocked level; an error for a locked level or an
    // unknown id.
    getEncryptionKey: function (keyID) {
        var level = this.levelOfKeyID(keyID);
        if (level === null)
            throw new Error('No security level has the key ' + keyID + '.');
        var key = this.encryptionKey[level];
        if (key === null || key === undefined)
            throw new Error('The security level of the key ' + keyID + ' is locked.');
        return key;
    },

    // The text encrypted under the level key of the id: salted, Base64.
    encrypt: function (text, keyID) {
        GibberishAES.size(128);
        return GibberishAES.encryptUsingPassword(text, this.getEncryptionKey(keyID), true);
    }
};
