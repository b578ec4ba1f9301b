// The bridge between the page agent (agent.js, loaded before this file in
// the same isolated world) and the extension's background: the host's calls
// reach the agent, and form posts the agent holds reach the host.
(() => {
    'use strict';
    const api = globalThis.browser ?? globalThis.chrome;

    globalThis.__quilletSubmit = (json) => {
        api.runtime.sendMessage({ type: 'formPost', post: JSON.parse(json) }).catch(() => {});
    };

    api.runtime.onMessage.addListener((message, sender, reply) => {
        // Only the background of this extension talks to the agent.
        if (sender.id !== api.runtime.id || sender.tab || !message || message.type !== 'agent')
            return false;
        try {
            reply({ result: globalThis.__quilletAgent(message.method, message.args) ?? null });
        } catch (error) {
            reply({ error: String(error && error.message ? error.message : error) });
        }
        return false;
    });
})();
