// The bridge between the page agent (agent.js, loaded before this file in
// the same isolated world) and the extension's background: the host's calls
// reach the agent, and form posts the agent holds reach the host.
(() => {
    'use strict';
    // Once per document: the extension injects this file into a page that had
    // no agent when it called, and the browser may still add its declared
    // copy later. A second bridge would run every call twice (a form sent twice).
    if (globalThis.__quilletBridge)
        return;
    Object.defineProperty(globalThis, '__quilletBridge', { value: true });
    const api = globalThis.browser ?? globalThis.chrome;

    globalThis.__quilletSubmit = (json) => {
        api.runtime.sendMessage({ type: 'formPost', post: JSON.parse(json) }).catch(() => {});
    };

    // Only the background of this extension talks to the agent, over one
    // channel per page.
    api.runtime.onConnect.addListener((port) => {
        if (port.name !== 'agent' || !port.sender || port.sender.id !== api.runtime.id || port.sender.tab) {
            port.disconnect();
            return;
        }
        port.onMessage.addListener((message) => {
            if (!message || typeof message.n !== 'number')
                return;
            const failed = (error) => ({ n: message.n, error: String(error && error.message ? error.message : error) });
            let result;
            try {
                result = globalThis.__quilletAgent(message.method, message.args);
            } catch (error) {
                port.postMessage(failed(error));
                return;
            }
            // A call that waits on the page (its window's focus) answers later.
            Promise.resolve(result).then(
                (value) => port.postMessage({ n: message.n, result: value ?? null }),
                (error) => port.postMessage(failed(error)));
        });
    });
})();
