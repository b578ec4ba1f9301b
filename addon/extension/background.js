// The extension's background: glue between the browser and the Quillet host
// program. It turns the toolbar button, the hot key, tab and window events and
// form posts into the host's operations, and carries the host's calls to the
// page agent of a tab. It decides nothing about logins.
'use strict';

const api = globalThis.browser ?? globalThis.chrome;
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

function request(method, args) {
    return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        connect().postMessage({ id, method, args });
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
    if (port)
        port.postMessage(answer);
}

async function agentCall(tab, method, args) {
    // The agent of the top document serves its frames of the same origin.
    const answer = await api.tabs.sendMessage(tab, { type: 'agent', method, args }, { frameId: 0 });
    if (!answer)
        throw new Error('The page cannot be reached.');
    if ('error' in answer)
        throw new Error(answer.error);
    return answer.result;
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
            return false;  // an extension cannot press a key the page trusts; the form is submitted instead
        case 'windowRect': {
            const window = await api.windows.get((await api.tabs.get(tab)).windowId);
            return { x: window.left, y: window.top, width: window.width, height: window.height };
        }
        case 'tabUrl':
            return (await api.tabs.get(tab)).url ?? '';
        case 'captureFormPosts':
            return true;  // the agent always holds posts for us
        case 'continuePost':
            return agentCall(tab, 'resumeSubmit', { id: args.id });
        default:
            return agentCall(tab, method, args);
    }
}

api.action.onClicked.addListener((tab) => tell('ShowPopup', [tab.id, false]));

api.commands.onCommand.addListener(async (command, tab) => {
    if (command !== 'open-popup')
        return;
    if (!tab)
        [tab] = await api.tabs.query({ active: true, currentWindow: true });
    if (tab)
        tell('ShowPopup', [tab.id, true]);
});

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

// A form post the agent held back: the host looks at it while the page still
// shows the form, then the post goes on, whatever the host answered.
api.runtime.onMessage.addListener((message, sender) => {
    if (sender.id !== api.runtime.id || !sender.tab || sender.frameId !== 0 || !message ||
        message.type !== 'formPost' || typeof message.post !== 'object')
        return false;
    const tab = sender.tab.id;
    const post = message.post;
    request('StateChange', [tab, { method: 'POST' }, REQUEST_START, post])
        .catch(() => {})
        .finally(() => agentCall(tab, 'resumeSubmit', { id: post.id }).catch(() => {}));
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
