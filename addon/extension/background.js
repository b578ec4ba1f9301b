// The extension's background: glue between the browser and the Quillet host
// program. It turns the toolbar button, the hot key, tab and window events and
// form posts into the host's operations, and carries the host's calls to the
// page agent of a tab. It decides nothing about logins.
'use strict';

const api = globalThis.browser ?? globalThis.chrome;
const action = api.action ?? api.browserAction;  // the toolbar button (Firefox's manifest is of version 2)
const HOST = 'com.tamberworks.quillet';
const REQUEST_START = 0x1, STOP = 0x10, IS_WINDOW = 0x80000;

let port = null;
let nextId = 1;
const pending = new Map();  // our requests to the host, by id
const parts = new Map();    // replies the host sent in parts, by id

function connect() {
    if (port)
        return port;
    port = api.runtime.connectNative(HOST);
    port.onMessage.addListener(onHostMessage);
    port.onDisconnect.addListener(() => {
        port = null;
        for (const { reject } of pending.values())
            reject(new Error('The Quillet host program is not running.'));
        pending.clear();
        parts.clear();
    });
    askIdleInterval();
    return port;
}

// The longest message the host reads (kMaxIncomingMessage); it passes a longer one over.
const HOST_READS = 8 * 1024 * 1024;

// The message's length as the browser may send it: UTF-8, with room for
// the characters Chromium writes as \u escapes.
function tooLongForHost(message) {
    const json = JSON.stringify(message);
    if (json.length * 6 <= HOST_READS)
        return false;
    const escaped = json.match(/[<>&\u2028\u2029]/g)?.length ?? 0;
    return new TextEncoder().encode(json).length + 5 * escaped > HOST_READS;
}

// The tab that opened each tab (window.open, a link to a new window), back to
// the one nobody opened: a page and the windows it opened share one place in
// the host's queue, so they cannot crowd out another site's requests.
const openers = new Map();  // tab -> the tab that opened it

function shareOf(tab) {
    const seen = new Set();
    while (openers.has(tab) && !seen.has(tab)) {
        seen.add(tab);
        tab = openers.get(tab);
    }
    return tab;
}

function noteOpener(tab, opener) {
    if (Number.isInteger(tab) && Number.isInteger(opener) && opener >= 0 && tab !== opener)
        openers.set(tab, opener);
}

api.tabs.onCreated.addListener((tab) => noteOpener(tab.id, tab.openerTabId));
// Also a window opened with noopener, which has no opener tab.
api.webNavigation.onCreatedNavigationTarget.addListener(({ tabId, sourceTabId }) => noteOpener(tabId, sourceTabId));
api.tabs.onRemoved.addListener((tabId) => {
    // Those it opened count with its opener from now on; those of a first
    // tab keep its id as their share.
    const up = openers.get(tabId);
    if (up === undefined)
        return;
    openers.delete(tabId);
    for (const [tab, opener] of openers)
        if (opener === tabId)
            openers.set(tab, up);
});
// A background started again has lost what it heard.
api.tabs.query({}).then((tabs) => tabs.forEach((tab) => noteOpener(tab.id, tab.openerTabId)), () => {});

function request(method, args) {
    return new Promise((resolve, reject) => {
        const id = nextId++;
        const message = { id, method, args };
        if (Array.isArray(args) && Number.isInteger(args[0]))
            message.share = shareOf(args[0]);
        // Refused here, so the host is never sent what it cannot read.
        if (tooLongForHost(message)) {
            reject(new Error('The message is too long for Quillet.'));
            return;
        }
        pending.set(id, { resolve, reject });
        connect().postMessage(message);
    });
}

// Fire and forget, for events nobody waits on.
function tell(method, args) {
    request(method, args).catch(() => {});
}

function onHostMessage(message) {
    if (message && typeof message.part === 'number') {
        const list = parts.get(message.id) ?? [];
        list[message.part] = message.data;
        parts.set(message.id, list);
        if (list.filter((p) => p !== undefined).length < message.parts)
            return;
        parts.delete(message.id);
        message = JSON.parse(list.join(''));
    }
    if (message && typeof message.call === 'number') {
        answerCall(message);
        return;
    }
    const waiting = message ? pending.get(message.id) : undefined;
    if (!waiting)
        return;
    pending.delete(message.id);
    if ('error' in message)
        waiting.reject(new Error(message.error));
    else
        waiting.resolve(message.result);
}

async function answerCall({ call, tab, method, args }) {
    let answer;
    try {
        answer = { reply: call, result: (await browserSide(tab, method, args ?? {})) ?? null };
    } catch (error) {
        answer = { reply: call, error: String(error && error.message ? error.message : error) };
    }
    // The host would pass it over unread and wait for it in vain: it is told now.
    if (tooLongForHost(answer))
        answer = { reply: call, error: 'The page\'s answer is too long for Quillet.', tooLong: true };
    if (port)
        port.postMessage(answer);
}

// One open channel to the agent of each tab's top document: a call is then one
// message each way instead of a new channel per call. A page that goes away
// closes its channel, and the next call opens one to the page that follows.
const agentLinks = new Map();  // tab -> { port, waiting, next }

function agentLink(tab) {
    let link = agentLinks.get(tab);
    if (link)
        return link;
    link = { port: api.tabs.connect(tab, { name: 'agent', frameId: 0 }), waiting: new Map(), next: 1 };
    link.heard = false;  // an answer came over the channel
    const opened = link;
    opened.port.onMessage.addListener((answer) => {
        opened.heard = true;
        const waiting = answer ? opened.waiting.get(answer.n) : undefined;
        if (!waiting)
            return;
        opened.waiting.delete(answer.n);
        if ('error' in answer)
            waiting.reject(new Error(answer.error));
        else
            waiting.resolve(answer.result);
    });
    opened.port.onDisconnect.addListener((closed) => {
        if (agentLinks.get(tab) === opened)
            agentLinks.delete(tab);
        // Nobody took the channel: the page has no agent of this extension,
        // and none of the calls reached it.
        const error = (closed && closed.error) || api.runtime.lastError;
        const noAgent = !opened.heard && /receiving end does not exist/i.test(String(error && error.message));
        for (const { reject } of opened.waiting.values())
            reject(Object.assign(new Error('The page cannot be reached.'), { noAgent }));
        opened.waiting.clear();
    });
    agentLinks.set(tab, link);
    return link;
}

function postToAgent(tab, method, args) {
    const link = agentLink(tab);
    return new Promise((resolve, reject) => {
        const n = link.next++;
        link.waiting.set(n, { resolve, reject });
        link.port.postMessage({ n, method, args });
    });
}

// The agent of the top document serves its frames of the same origin. A page
// opened before the extension came (or before it was updated) has no agent
// the extension can reach: it is given one, and the call is made again. The
// agent answers only calls meant for its own document (see agent.js).
async function agentCall(tab, method, args) {
    try {
        return await postToAgent(tab, method, args);
    } catch (error) {
        // A call bound to a document that had an agent finds none: that
        // document is gone, and the call is never made to the next one.
        if (!error.noAgent || (args && args.doc !== undefined))
            throw error;
        try {
            await api.scripting.executeScript({
                target: { tabId: tab, frameIds: [0] },
                files: ['agent.js', 'content.js'],
            });
        } catch (e) {
            throw error;  // a page no extension may enter
        }
        return postToAgent(tab, method, args);
    }
}

// The address a request goes to, as a form's post is compared with it:
// without its query (a form sent by GET adds one) and its fragment.
function postTarget(url) {
    try {
        const u = new URL(url);
        return u.protocol === 'http:' || u.protocol === 'https:' ? u.origin + u.pathname : null;
    } catch (e) {
        return null;
    }
}

// Requests and navigations the tab starts, heard from now on. sentWithin(ms)
// is true when one was heard already, or comes within the time from then:
// the time counts from the moment the page had the keys, never from before
// the call that pressed them (a slow call must not make a page that took
// Enter look as if it had not, and get its login sent a second time).
// postSeen(to, ms) likewise, for a request to the address of a form's post
// only (any request, for a form whose post runs a script of the page).
function watchSends(tab) {
    let sent = false;
    const heardUrls = [];
    let heardNow = null;
    const heard = (details) => {
        if (details.tabId !== tab)
            return;
        sent = true;
        heardUrls.push(details.url);
        if (heardNow)
            heardNow();
    };
    api.webRequest.onBeforeRequest.addListener(heard, { urls: ['http://*/*', 'https://*/*'], tabId: tab });
    api.webNavigation.onBeforeNavigate.addListener(heard);
    const stop = () => {
        api.webRequest.onBeforeRequest.removeListener(heard);
        api.webNavigation.onBeforeNavigate.removeListener(heard);
    };
    const sentWithin = (ms) => new Promise((resolve) => {
        if (sent) {
            resolve(true);
            return;
        }
        const timer = setTimeout(() => resolve(sent), ms);
        heardNow = () => {
            clearTimeout(timer);
            resolve(true);
        };
    });
    const postSeen = (to, ms) => new Promise((resolve) => {
        const target = postTarget(to);
        const seen = () => (target === null ? sent : heardUrls.some((url) => postTarget(url) === target));
        if (seen()) {
            resolve(true);
            return;
        }
        const timer = setTimeout(() => resolve(seen()), ms);
        heardNow = () => {
            if (!seen())
                return;
            clearTimeout(timer);
            resolve(true);
        };
    });
    return { sentWithin, postSeen, stop };
}

// How long a form's post the page left to the browser may take to start.
// It starts at once; the time only bounds a page that swallowed it.
const POST_STARTS_WITHIN_MS = 3000;

// How long a page whose window is behind another may take to get the focus
// back before it is read all the same. It comes at once when the window in
// front closes; the time only bounds a window that stays.
const FOCUS_SETTLES_WITHIN_MS = 3000;

// Enter on the filled field. An extension cannot press a key the page
// trusts: the agent submits the field's form as Enter would; on a page with no
// form it sends Enter's key events, and when the page neither took them nor
// sent anything within 400 ms of having them, clicks the one login button
// beside the field. Sent means a request was seen: a form's post to its
// address, or any request after the page took the keys or the button's click.
// False: none of that applied, and the person must send the login; 'unsure':
// the page kept its form's post, or swallowed it, and nothing shows it sent.
async function pressEnter(tab, doc) {
    const sends = watchSends(tab);
    try {
        const answer = await agentCall(tab, 'pressEnter', { step: 'keys', doc });
        const step = answer && typeof answer === 'object' ? answer.step : answer;
        if (step === 'form')
            return (await sends.postSeen(String(answer.to ?? ''), POST_STARTS_WITHIN_MS)) ? true : 'unsure';
        if (step === 'form-lost')
            return 'unsure';
        if (step === 'keys-taken')
            return (await sends.sentWithin(POST_STARTS_WITHIN_MS)) ? true : 'unsure';
        if (step === 'none')
            return false;
        if (await sends.sentWithin(400))
            return true;
        const last = await agentCall(tab, 'pressEnter', { step: 'button', doc });
        if (last !== 'button')
            return last === 'unsure' ? last : false;
        return (await sends.sentWithin(POST_STARTS_WITHIN_MS)) ? true : 'unsure';
    } finally {
        sends.stop();
    }
}

// The form submitted as its own button would, where no Enter is pressed. As
// with Enter, sent means a request was seen: to the form's address for a
// post the page left to the browser; any request of the tab for one the page
// kept to itself (it may send by script).
async function submitForm(tab, args) {
    const sends = watchSends(tab);
    try {
        const answer = await agentCall(tab, 'submit', args);
        const step = answer && typeof answer === 'object' ? answer.step : answer;
        if (step === 'form')
            return (await sends.postSeen(String(answer.to ?? ''), POST_STARTS_WITHIN_MS)) ? true : 'unsure';
        if (step === 'form-kept')
            return (await sends.sentWithin(POST_STARTS_WITHIN_MS)) ? true : 'unsure';
        return false;
    } finally {
        sends.stop();
    }
}

async function windowRect(tab) {
    const window = await api.windows.get((await api.tabs.get(tab)).windowId);
    return { x: window.left, y: window.top, width: window.width, height: window.height };
}

async function browserSide(tab, method, args) {
    switch (method) {
        case 'navigate': {
            let url;
            try {
                url = new URL(args.url);
            } catch (e) {
                return { ok: false };
            }
            if (url.protocol !== 'http:' && url.protocol !== 'https:')
                return { ok: false };
            await api.tabs.update(tab, { url: url.href });
            return { ok: true };
        }
        case 'isBusy':
            return (await api.tabs.get(tab)).status === 'loading';
        case 'sendEnter':
            return pressEnter(tab, args.doc);
        case 'submit':
            return submitForm(tab, args);
        case 'windowRect':
            return windowRect(tab);
        case 'snapshot': {
            // A page with a password box is read once its window has the
            // keyboard back from the add-on's own window that started the
            // fill: the page's focus handlers (a box that turns into the
            // password field, one that empties it) run as a person's click
            // runs them, before anything is written.
            await agentCall(tab, 'settleFocus', { ...args, ms: FOCUS_SETTLES_WITHIN_MS }).catch(() => {});
            // The page read whole, and the window it shows in, for the popup
            // placed over it: one call instead of two.
            const [page, window] = await Promise.all([agentCall(tab, method, args), windowRect(tab).catch(() => null)]);
            if (page && typeof page === 'object')
                page.window = window;
            return page;
        }
        case 'tabUrl':
            return (await api.tabs.get(tab)).url ?? '';
        case 'tabOpen':
            return api.tabs.get(tab).then(() => true, () => false);
        case 'captureFormPosts':
            return true;  // the agent always holds posts for us
        case 'continuePost':
            return agentCall(tab, 'resumeSubmit', { id: args.id });
        default:
            return agentCall(tab, method, args);
    }
}

action.onClicked.addListener((tab) => tell('ShowPopup', [tab.id, false]));

// The hot key, once per tab until the host has answered it: a person who
// presses it again while a slow machine still asks for the master password or
// fills would otherwise get the login filled and sent a second time.
const hotKeyPending = new Set();
async function onHotKey(command, tab) {
    if (command !== 'open-popup')
        return;
    if (!tab)
        [tab] = await api.tabs.query({ active: true, currentWindow: true });
    if (!tab || hotKeyPending.has(tab.id))
        return;
    hotKeyPending.add(tab.id);
    await request('ShowPopup', [tab.id, true]).catch(() => {});
    hotKeyPending.delete(tab.id);
}
api.commands.onCommand.addListener(onHotKey);

api.tabs.onActivated.addListener(({ tabId, previousTabId }) => {
    if (previousTabId !== undefined)
        tell('ClosePopups1', [previousTabId]);
    tell('SetWindow', [tabId]);
});
api.tabs.onRemoved.addListener((tabId) => tell('ClosePopups2', [tabId]));
api.windows.onFocusChanged.addListener(async (windowId) => {
    if (windowId === api.windows.WINDOW_ID_NONE)
        return;
    const [tab] = await api.tabs.query({ active: true, windowId });
    if (tab)
        tell('ClosePopups3', [tab.id]);
});

api.webNavigation.onBeforeNavigate.addListener(({ tabId, frameId }) => {
    if (frameId === 0)
        tell('StateChange', [tabId, { method: 'GET' }, REQUEST_START, null]);
});
api.webNavigation.onCompleted.addListener(({ tabId, frameId }) => {
    if (frameId === 0)
        tell('StateChange', [tabId, null, STOP | IS_WINDOW, null]);
});

// Bodies of the posts handed to the host lately, by tab: a page that sends
// the same login twice (its form, and its own script) is offered it once,
// whichever of the two the extension sees first.
const handedPosts = new Map();
const HANDED_FOR_MS = 10000;

// True, and remembered, when the body was not handed to the host lately.
function firstHanding(tab, postData) {
    const body = new URLSearchParams(postData).toString();  // one spelling of the same entries
    const now = Date.now();
    const recent = (handedPosts.get(tab) ?? []).filter((p) => now - p.at < HANDED_FOR_MS);
    const first = !recent.some((p) => p.body === body);
    if (first)
        recent.push({ body, at: now });
    handedPosts.set(tab, recent);
    return first;
}
api.tabs.onRemoved.addListener((tabId) => handedPosts.delete(tabId));

// A form post the agent held back: the host looks at it while the page still
// shows the form, then the post goes on, whatever the host answered.
api.runtime.onMessage.addListener((message, sender) => {
    if (sender.id !== api.runtime.id || !sender.tab || sender.frameId !== 0 || !message ||
        message.type !== 'formPost' || typeof message.post !== 'object')
        return false;
    const tab = sender.tab.id;
    const post = message.post;
    const resume = () => agentCall(tab, 'resumeSubmit', { id: post.id }).catch(() => {});
    if (!firstHanding(tab, String(post.postData))) {
        resume();
        return false;
    }
    request('StateChange', [tab, { method: 'POST' }, REQUEST_START, post])
        .catch(() => {})
        .finally(resume);
    return false;
});

// Auto-lock. The host cannot see the person's keys and clicks, the browser
// can: it reports the system's idle state, and the host decides whether that
// locks the vault. The host names the idle time once per connection.
function askIdleInterval() {
    request('IdleInterval', [])
        .then((seconds) => api.idle.setDetectionInterval(seconds))
        .catch(() => {});
}

// Without a host running no vault is open: no host is started just for this.
function onIdleStateChanged(state) {
    if (!port)
        return Promise.resolve();
    return request('IdleState', [state]).catch(() => {});
}

api.idle.onStateChanged.addListener(onIdleStateChanged);
// Logins the page's own scripts send (fetch, XMLHttpRequest) from the top
// document of a tab. They can only be watched, not held, but the page that
// sent them stays, so the host can still match them to its fields. A post that
// replaces the whole page (form.submit() from a script) is left out: that
// page, and with it the fields, may be gone before the host reads it.
const scriptPosts = new Map();  // request id -> what the body said, until its headers are seen
const WATCHED = { urls: ['http://*/*', 'https://*/*'], types: ['xmlhttprequest'] };

// The body as urlencoded text, and whether it came as a table of names (which
// loses the body's order); null when it is none (a file, an upload too large).
function postBodyText(body) {
    if (!body || body.error)
        return null;
    if (body.formData) {
        const pairs = [];
        for (const [name, values] of Object.entries(body.formData))
            for (const value of values)
                pairs.push([name, value]);
        return { text: new URLSearchParams(pairs).toString(), fromTable: true };
    }
    if (Array.isArray(body.raw) && body.raw.every((part) => part.bytes)) {
        let text = '';
        for (const part of body.raw)
            for (const byte of new Uint8Array(part.bytes))
                text += String.fromCharCode(byte);
        return { text, fromTable: false };
    }
    return null;
}

// Chromium hands a parsed body over in the order of its names. The capture
// reads the entries in order (the user name is often the one before the
// password), so they are put in the order of the page's fields again.
async function inPageOrder(tab, postData) {
    let names;
    try {
        [{ result: names }] = await api.scripting.executeScript({
            target: { tabId: tab, frameIds: [0] },
            func: () => Array.from(document.querySelectorAll('input, select, textarea'),
                                   (field) => field.getAttribute('name') ?? ''),
        });
    } catch (e) {
        return postData;
    }
    const first = new Map();
    names.forEach((name, index) => first.has(name) || first.set(name, index));
    const rank = (name) => first.has(name) ? first.get(name) : names.length;
    const entries = [...new URLSearchParams(postData)].map((pair, index) => ({ pair, index }));
    entries.sort((a, b) => rank(a.pair[0]) - rank(b.pair[0]) || a.index - b.index);
    return new URLSearchParams(entries.map((e) => e.pair)).toString();
}

api.webRequest.onBeforeRequest.addListener((details) => {
    // Frames too: only a post from the origin of the tab's page is handed on (below).
    if (details.method !== 'POST' || details.tabId < 0 ||
        (details.documentLifecycle && details.documentLifecycle !== 'active'))
        return;
    const body = postBodyText(details.requestBody);
    let initiator = details.initiator;  // Firefox names the document instead
    if (initiator === undefined && details.documentUrl)
        initiator = new URL(details.documentUrl).origin;
    if (body !== null)
        scriptPosts.set(details.requestId, { tab: details.tabId, initiator, body, top: details.frameId === 0 });
}, WATCHED, ['requestBody']);

api.webRequest.onBeforeSendHeaders.addListener(async (details) => {
    const post = scriptPosts.get(details.requestId);
    if (!post)
        return;
    scriptPosts.delete(details.requestId);
    const type = (details.requestHeaders ?? []).find((h) => h.name.toLowerCase() === 'content-type');
    // The capture reads urlencoded forms only; other bodies never leave the browser.
    if (!type || !String(type.value).toLowerCase().includes('application/x-www-form-urlencoded'))
        return;
    let page;
    try {
        page = new URL((await api.tabs.get(post.tab)).url);
    } catch (e) {
        return;  // the tab went, or shows no page of the web
    }
    // Only the document the tab shows now: never a body of another page.
    if (post.initiator !== page.origin)
        return;
    const postData = post.body.fromTable ? await inPageOrder(post.tab, post.body.text) : post.body.text;
    if (!firstHanding(post.tab, postData))
        return;
    tell('StateChange', [post.tab, { method: 'POST' }, REQUEST_START, {
        url: details.url,
        frameUrl: page.href,
        topFrame: post.top,
        contentType: String(type.value),
        postData,
    }]);
}, WATCHED, ['requestHeaders']);

for (const ended of [api.webRequest.onCompleted, api.webRequest.onErrorOccurred])
    ended.addListener((details) => scriptPosts.delete(details.requestId), WATCHED);

// The hot key: Chromium leaves a suggested key unset when the browser or
// another extension holds it. The button's tool tip names the key, or where
// to set one, and a first install without a key opens the page that says how.
async function keyState() {
    const commands = await api.commands.getAll();
    const fill = commands.find((c) => c.name === 'open-popup');
    return fill ? fill.shortcut ?? '' : '';
}
async function showKey() {
    const key = await keyState().catch(() => '');
    action.setTitle({ title: key ? `Quillet (${key} fills a login)` : 'Quillet (no key set to fill a login)' });
    return key;
}
showKey();
api.runtime.onInstalled.addListener(async ({ reason }) => {
    if (reason === 'install' && !(await showKey()))
        api.tabs.create({ url: api.runtime.getURL('setup.html') });
});
