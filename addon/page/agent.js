// The page agent: answers the page binding's queries for one document and the
// frames of its own origin, one answer per query. It runs in a world of its
// own, so the page's scripts can neither see it nor replace the DOM methods it
// uses; it still reads through the prototypes' own getters, because a form's
// named controls (<input name="action">) shadow the form's properties in
// every world.
(() => {
    'use strict';
    if (typeof globalThis.__quilletAgent === 'function')
        return;

    const own = (proto, name) => Object.getOwnPropertyDescriptor(proto, name);
    const getter = (proto, name) => {
        const get = own(proto, name).get;
        return (o) => get.call(o);
    };
    const method = (proto, name) => {
        const fn = own(proto, name).value;
        return (o, ...args) => fn.apply(o, args);
    };

    const tagNameOf = getter(Element.prototype, 'tagName');
    const getAttr = method(Element.prototype, 'getAttribute');
    const hasAttr = method(Element.prototype, 'hasAttribute');
    const setAttr = method(Element.prototype, 'setAttribute');
    const removeAttr = method(Element.prototype, 'removeAttribute');
    const queryAll = method(Element.prototype, 'querySelectorAll');
    const queryAllIn = method(DocumentFragment.prototype, 'querySelectorAll');
    const matchesOf = method(Element.prototype, 'matches');
    const openShadowOf = getter(Element.prototype, 'shadowRoot');
    // Closed shadow roots too, where the browser lets an extension reach them
    // (Chromium's chrome.dom, Firefox's openOrClosedShadowRoot); open ones elsewhere.
    const shadowOf = (() => {
        const dom = globalThis.chrome && globalThis.chrome.dom;
        if (dom && typeof dom.openOrClosedShadowRoot === 'function') {
            return (el) => {
                try {
                    return dom.openOrClosedShadowRoot(el) ?? null;
                } catch (e) {
                    return openShadowOf(el);
                }
            };
        }
        return (el) => {
            try {
                const root = el.openOrClosedShadowRoot;
                if (root !== undefined)
                    return root ?? null;
            } catch (e) {}
            return openShadowOf(el);
        };
    })();
    const hostOf = getter(ShadowRoot.prototype, 'host');
    const shadowMarkup = getter(ShadowRoot.prototype, 'innerHTML');
    const shadowActive = getter(ShadowRoot.prototype, 'activeElement');
    const parentNodeOf = getter(Node.prototype, 'parentNode');
    const nodeTypeOf = getter(Node.prototype, 'nodeType');
    const connected = getter(Node.prototype, 'isConnected');
    const ownerDocumentOf = getter(Node.prototype, 'ownerDocument');
    const rootOf = method(Node.prototype, 'getRootNode');
    const bodyOf = getter(Document.prototype, 'body');
    const activeOf = getter(Document.prototype, 'activeElement');
    const urlOf = getter(Document.prototype, 'URL');
    const inputValue = own(HTMLInputElement.prototype, 'value');
    const inputMaxLength = getter(HTMLInputElement.prototype, 'maxLength');
    const textareaMaxLength = getter(HTMLTextAreaElement.prototype, 'maxLength');
    const inputChecked = own(HTMLInputElement.prototype, 'checked');
    const textareaValue = own(HTMLTextAreaElement.prototype, 'value');
    const optionSelected = own(HTMLOptionElement.prototype, 'selected');
    const optionValue = getter(HTMLOptionElement.prototype, 'value');
    const selectOptions = getter(HTMLSelectElement.prototype, 'options');
    const formOwner = {
        input: getter(HTMLInputElement.prototype, 'form'),
        select: getter(HTMLSelectElement.prototype, 'form'),
        textarea: getter(HTMLTextAreaElement.prototype, 'form'),
    };
    const formId = getter(Element.prototype, 'id');
    const formName = getter(HTMLFormElement.prototype, 'name');
    const formMethod = getter(HTMLFormElement.prototype, 'method');
    const formAction = getter(HTMLFormElement.prototype, 'action');
    const formSubmit = method(HTMLFormElement.prototype, 'submit');
    const formRequestSubmit = method(HTMLFormElement.prototype, 'requestSubmit');
    const formElements = getter(HTMLFormElement.prototype, 'elements');
    const formEnctype = getter(HTMLFormElement.prototype, 'enctype');
    const formMethodAttr = ['method', 'action', 'enctype', 'target'];
    const focusOf = method(HTMLElement.prototype, 'focus');
    const blurOf = method(HTMLElement.prototype, 'blur');
    const clickOf = method(HTMLElement.prototype, 'click');
    const rectOf = method(Element.prototype, 'getBoundingClientRect');
    const dispatch = method(EventTarget.prototype, 'dispatchEvent');
    const hasFocusOf = method(Document.prototype, 'hasFocus');
    const listen = method(EventTarget.prototype, 'addEventListener');
    const unlisten = method(EventTarget.prototype, 'removeEventListener');
    const serialize = (node) => new XMLSerializer().serializeToString(node);

    // Handles name elements of this document only: a new document (after a
    // navigation) has a new token, and old handles answer as nothing. 128
    // random bits, so no page can guess another's.
    const token = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16).padStart(8, '0'))
        .join('');
    const nodes = new Map();
    const ids = new WeakMap();
    let nextId = 1;
    let lastFocused = null;  // the handle of the field the binding focused last, for Enter
    // Where each field stood when it was first handled, to find its successor
    // when the page renders it anew; and the fields written with a value
    // since the last focus, to tell when the page took one away.
    const placeOf = new Map();
    const filled = new Set();
    const passwordsWritten = new Set();  // password fields the fill wrote, checked again before a send
    let sendGuard = null;  // what the last focus saw filled, for Enter
    // Stand-ins of a password field: a text box reading "Password" that the
    // page turns into a password field when a person clicks into it (by
    // handle), and a password field the page shows only when its text
    // stand-in gets the focus (by its handle, the stand-in's).
    const turnsOnFocus = new Set();
    const revealedBy = new Map();

    const FIELD_TAGS = ['input', 'select', 'textarea'];

    const tag = (el) => (nodeTypeOf(el) === Node.ELEMENT_NODE ? tagNameOf(el).toLowerCase() : '');
    const typeOf = (el) => getAttr(el, 'type') ?? '';
    const same = (a, b) => a === b || a.toLowerCase() === b.toLowerCase() || a.toUpperCase() === b.toUpperCase();

    // By its tag, not instanceof: a shadow root in a frame comes from the frame's own realm.
    const isShadowRoot = (node) => Object.prototype.toString.call(node) === '[object ShadowRoot]';

    // The parent node; for the top of a shadow tree, the element hosting it.
    function parentOf(node) {
        const parent = parentNodeOf(node);
        return parent && isShadowRoot(parent) ? hostOf(parent) : parent;
    }

    function handle(el) {
        let id = ids.get(el);
        if (id === undefined) {
            id = nextId++;
            ids.set(el, id);
            nodes.set(id, el);
        }
        return id;
    }
    function describe(el) {
        return el ? { c: token, i: handle(el), tag: tag(el), type: typeOf(el) } : null;
    }
    // The element of a handle. A field the page rendered anew (as frameworks
    // do on every input) is followed to its successor in the same document:
    // same form, tag, type and name, at the same place among those; the
    // handle names the successor from then on.
    function resolve(h) {
        if (!h || typeof h !== 'object' || h.c !== token)
            return null;
        const el = nodes.get(h.i);
        if (!el)
            return null;
        if (connected(el)) {
            if (!placeOf.has(h.i) && FIELD_TAGS.includes(tag(el)))
                notePlaces(collect(FIELD_TAGS).list);
            return el;
        }
        return successorOf(h.i);
    }

    // Each field's place: its form (by id, name and action as written, and
    // how many such forms come before it), its tag, type and name, and how
    // many such fields come before it in that form; counted per document.
    function placesOf(list) {
        const places = new Map();
        const counts = new Map();  // document -> Map(key -> count)
        const formKeys = new Map();
        const next = (doc, key) => {
            if (!counts.has(doc))
                counts.set(doc, new Map());
            const m = counts.get(doc);
            const n = m.get(key) ?? 0;
            m.set(key, n + 1);
            return n;
        };
        for (const el of list) {
            const doc = ownerDocumentOf(el);
            const form = formOfNode(el);
            let formKey = '-';
            if (form) {
                if (!formKeys.has(form)) {
                    const base = ['id', 'name', 'action'].map((n) => getAttr(form, n) ?? '').join('\u0001');
                    formKeys.set(form, base + '\u0001' + next(doc, 'form\u0002' + base));
                }
                formKey = formKeys.get(form);
            }
            const name = getAttr(el, 'name') ?? getAttr(el, 'id') ?? '';
            const key = [formKey, tag(el), typeOf(el).toLowerCase(), name].join('\u0002');
            places.set(el, { doc, text: key + '\u0002' + next(doc, 'field\u0002' + key) });
        }
        return places;
    }
    function notePlaces(list) {
        for (const [el, place] of placesOf(list)) {
            const id = ids.get(el);
            if (id !== undefined && !placeOf.has(id))
                placeOf.set(id, place);
        }
    }
    function successorOf(id) {
        const place = placeOf.get(id);
        if (!place)
            return null;
        for (const [el, p] of placesOf(collect(FIELD_TAGS).list)) {
            if (p.doc !== place.doc || p.text !== place.text)
                continue;
            nodes.set(id, el);
            if (!ids.has(el))
                ids.set(el, id);
            return el;
        }
        return null;
    }

    // Attributes by name: an input's "value" and a form's "action" are its
    // current properties, anything else the attribute as written.
    function attrOf(el, name) {
        const n = name.toLowerCase();
        const t = tag(el);
        if (n === 'value' && t === 'input')
            return inputValue.get.call(el);
        if (n === 'action' && t === 'form')
            return formAction(el);
        return getAttr(el, name) ?? '';
    }

    // Elements of the root with the selector in document order, the content of
    // an open shadow root right after its host.
    function gather(root, selector, list, seen) {
        const all = nodeTypeOf(root) === Node.ELEMENT_NODE ? queryAll(root, '*') : queryAllIn(root, '*');
        for (const el of all) {
            if (!seen.has(el) && matchesOf(el, selector)) {
                seen.add(el);
                list.push(el);
            }
            const shadow = shadowOf(el);
            if (shadow)
                gather(shadow, selector, list, seen);
        }
    }

    // Elements with the tags in document order: the top document's body, then
    // each frame of the same origin, depth first; open shadow roots are part of
    // their document. Frames of another origin are counted as denied and never
    // entered.
    function collect(tags) {
        const list = [];
        const seen = new Set();
        let denied = 0;
        const selector = tags.includes('*') ? '*' : tags.join(',');
        const fromWindow = (win) => {
            let doc = null;
            try {
                // An opaque origin (a sandboxed document) is no site's, even at the site's address.
                if (win.origin === 'null' || win.origin !== window.origin)
                    throw new Error('other origin');
                doc = win.document;
            } catch (e) {
                denied++;
                return false;
            }
            const body = doc ? bodyOf(doc) : null;
            if (body)
                gather(body, selector, list, seen);
            return true;
        };
        const frames = (win) => {
            for (let i = 0; i < win.length; i++) {
                const child = win[i];
                if (child && fromWindow(child))
                    frames(child);
            }
        };
        if (fromWindow(window))
            frames(window);
        return { list, denied };
    }

    function matchesRadio(el, radio) {
        return !radio || tag(el) !== 'input' || !same(typeOf(el), 'radio') || same(attrOf(el, 'value'), radio);
    }

    function query(tags, names, values, prefix, radio) {
        const named = names.filter((n) => n !== '');
        const pairs = [];
        names.forEach((n, k) => {
            if (n !== '' && k < values.length && values[k] !== '*')
                pairs.push([n, values[k]]);
        });
        const matches = (el) => {
            if (named.length && !named.some((n) => attrOf(el, n) !== ''))
                return false;
            if (pairs.length &&
                !pairs.some(([n, v]) => {
                    const a = attrOf(el, n);
                    return prefix ? v !== '' && a.toLowerCase().startsWith(v.toLowerCase()) : same(a, v);
                }))
                return false;
            return matchesRadio(el, radio);
        };
        return collect(tags).list.filter(matches);
    }

    // The next container candidate: a field's form owner when a form is sought
    // (it may stand anywhere in the page), else the parent node.
    function parentOrForm(node, containerTag) {
        if (same(containerTag, 'form')) {
            const owner = formOwner[tag(node)];
            const form = owner ? owner(node) : null;
            if (form)
                return form;
        }
        return parentOf(node);
    }

    function inContainer(el, info) {
        for (let node = parentOrForm(el, info.tag); node; node = parentOrForm(node, info.tag)) {
            if (nodeTypeOf(node) !== Node.ELEMENT_NODE || !same(tag(node), info.tag))
                continue;
            if (!info.attrName)
                return true;
            const a = attrOf(node, info.attrName);
            if (a !== '' && (!info.attrValue || same(a, info.attrValue)))
                return true;
        }
        return false;
    }

    function isVisible(el) {
        for (let node = el; node; node = parentOf(node)) {
            if (nodeTypeOf(node) !== Node.ELEMENT_NODE)
                continue;
            const view = ownerDocumentOf(node).defaultView;
            const style = view ? view.getComputedStyle(node) : null;
            if (!style)
                continue;
            if (style.display === 'none' || style.visibility.toLowerCase() === 'hidden')
                return false;
        }
        return true;
    }

    function formOfNode(el) {
        const owner = formOwner[tag(el)];
        const form = owner ? owner(el) : null;
        if (form)
            return form;
        for (let node = el; node; node = parentOrForm(node, 'form'))
            if (tag(node) === 'form')
                return node;
        return null;
    }

    // The element that has the focus in the element's own tree (its shadow root
    // or its document).
    function activeIn(el) {
        const root = rootOf(el);
        return isShadowRoot(root) ? shadowActive(root) : activeOf(ownerDocumentOf(el));
    }

    function compareText(option) {
        return hasAttr(option, 'value') ? getAttr(option, 'value') : optionValue(option);
    }

    const api = Object.create(null);

    api.fields = () => {
        const { list, denied } = collect(FIELD_TAGS);
        return { list: list.map(describe), denied };
    };
    api.query = (a) => {
        const list = query(a.tags.map((t) => t.toLowerCase()), a.names, a.values, !!a.prefix, a.radio || '');
        return a.first ? describe(list[0] || null) : list.map(describe);
    };
    // The first input (radio filter applied), else select, else textarea.
    api.findFirstField = (a) => {
        for (const t of FIELD_TAGS) {
            const found = query([t], a.names, a.values, false, t === 'input' ? a.radio || '' : '');
            if (found.length)
                return describe(found[0]);
        }
        return null;
    };
    api.findFieldIn = (a) => {
        for (const el of collect(FIELD_TAGS).list) {
            if (!matchesRadio(el, a.radio || ''))
                continue;
            const value = attrOf(el, a.name);
            if (value === '' || !same(value, a.value))
                continue;
            if (!a.info.tag || inContainer(el, a.info))
                return describe(el);
        }
        return null;
    };
    api.fieldsIn = (a) => collect(FIELD_TAGS).list.filter((el) => !a.info.tag || inContainer(el, a.info)).map(describe);
    api.adjacent = (a) => {
        const el = resolve(a.el);
        const { list } = collect(FIELD_TAGS);
        return { list: list.map(describe), at: el ? list.indexOf(el) : -1 };
    };
    api.describe = (a) => describe(resolve(a.el));
    // What a value is made of; the binding picks by the field's kind.
    api.facts = (a) => {
        const el = resolve(a.el);
        if (!el)
            return null;
        const t = tag(el);
        return {
            tag: t,
            type: typeOf(el),
            value: t === 'input' ? inputValue.get.call(el) : t === 'textarea' ? textareaValue.get.call(el) : '',
            checked: t === 'input' ? inputChecked.get.call(el) : false,
            options:
                t === 'select'
                    ? Array.from(selectOptions(el), (o) => ({ selected: optionSelected.get.call(o), text: compareText(o) }))
                    : [],
        };
    };
    // Sets a value by the kind the binding worked out from tag and type; when
    // those changed meanwhile nothing is written and the new ones come back.
    api.write = (a) => {
        const el = resolve(a.el);
        if (!el)
            return null;
        if (tag(el) !== a.tag || typeOf(el) !== a.type)
            return { changed: describe(el) };
        return writeAs(a.el, a, () => true) ? { done: true } : null;
    };

    // The text a field of the kind takes, cut as typing is cut at the
    // field's maxlength (never inside a character).
    function fitted(el, a) {
        const value = String(a.value);
        const t = tag(el);
        const type = typeOf(el).toLowerCase();
        let max = -1;
        if (t === 'textarea')
            max = textareaMaxLength(el);
        else if (t === 'input' && ['', 'text', 'search', 'url', 'tel', 'email', 'password'].includes(type))
            max = inputMaxLength(el);
        if (max < 0 || value.length <= max)
            return value;
        const cut = value.slice(0, max);
        const last = cut.charCodeAt(cut.length - 1);
        return last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut;
    }
    const TEXT_KINDS = [0, 1, 2, 3, 5, 7];
    function textOf(el) {
        const t = tag(el);
        return t === 'input' ? inputValue.get.call(el) : t === 'textarea' ? textareaValue.get.call(el) : null;
    }
    // Sets the value and tells the page as typing does; the text written.
    function setAs(el, a) {
        const value = fitted(el, a);
        switch (a.kind) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 5:
                if (tag(el) === 'input')
                    inputValue.set.call(el, value);
                break;
            case 4:
                inputChecked.set.call(el, value !== '');
                break;
            case 6:
                for (const o of Array.from(selectOptions(el)))
                    optionSelected.set.call(o, same(compareText(o), value));
                break;
            case 7:
                textareaValue.set.call(el, value);
                break;
            case 8:
                inputChecked.set.call(el, same(inputValue.get.call(el), value));
                break;
        }
        for (const name of ['input', 'change'])
            dispatch(el, new Event(name, { bubbles: true, composed: true }));
        return value;
    }

    // Writes the value into the handle's field as typing does: the field has
    // the focus while its value changes, and the page hears input and change,
    // so a framework that keeps its own copy of the value (from those events)
    // posts what was filled. A page that renders the field anew on its focus
    // or input gets the value in the successor, as a person's next key would
    // go there. The field that holds it comes back; null, when no field does
    // (whole() said the rest of the write is gone, or no successor was found).
    // touched(el) hears of each field before its value changes.
    function writeAs(h, a, whole, touched = () => {}) {
        let el = resolve(h);
        for (let round = 0; el && round < 4; round++) {
            if (tag(el) !== a.tag || (typeOf(el) !== a.type && !turnsInto(h, a)))
                return null;
            // A password field shown only once its stand-in has the focus:
            // where a person clicks first.
            const standIn = revealedBy.has(h.i) && !isVisible(el) ? resolve(revealedBy.get(h.i)) : null;
            if (standIn && isVisible(standIn))
                focusOf(standIn);
            const focusable = isVisible(el);
            if (focusable)
                focusOf(el);
            const focused = resolve(h);
            if (focused !== el) {
                el = focused;  // rendered anew by its focus handler
                continue;
            }
            // A stand-in takes the password only once it is a password field:
            // never in a box that shows its text.
            if (typeOf(el) !== a.type)
                return null;
            if (!whole())
                return null;
            touched(el);
            const value = setAs(el, a);
            const after = resolve(h);
            if (after && after !== el && TEXT_KINDS.includes(a.kind) && textOf(after) !== value) {
                el = after;  // rendered anew without the value: typed again there
                continue;
            }
            if (!after)
                return null;
            if (focusable && activeIn(after) === after)
                blurOf(after);
            if (TEXT_KINDS.includes(a.kind) && value !== '')
                filled.add(h.i);
            if (a.kind === 2 && value !== '')
                passwordsWritten.add(h.i);
            return after;
        }
        return null;
    }
    // Whether the write is of a password into a stand-in that turns into a
    // password field on its focus (it still reads as text until then).
    function turnsInto(h, a) {
        return turnsOnFocus.has(h.i) && a.kind === 2 && same(String(a.type), 'password');
    }

    // What a write or an option choice changes in a field, to put it back.
    function stateOf(el) {
        const t = tag(el);
        if (t === 'input')
            return { value: inputValue.get.call(el), checked: inputChecked.get.call(el) };
        if (t === 'textarea')
            return { value: textareaValue.get.call(el) };
        if (t === 'select')
            return { selected: Array.from(selectOptions(el), (o) => optionSelected.get.call(o)) };
        return null;
    }
    // Puts the field back as it was, and tells the page as a write does, so a
    // framework's own copy of the value follows (a field it took away still
    // carries its own handlers).
    function putBack(el, saved) {
        if (!saved)
            return;
        try {
            const t = tag(el);
            if (t === 'select') {
                Array.from(selectOptions(el)).forEach((o, i) => optionSelected.set.call(o, !!saved.selected[i]));
            } else if (t === 'textarea') {
                textareaValue.set.call(el, saved.value);
            } else {
                inputValue.set.call(el, saved.value);
                inputChecked.set.call(el, saved.checked);
            }
            for (const name of ['input', 'change'])
                dispatch(el, new Event(name, { bubbles: true, composed: true }));
        } catch (e) {}
    }
    api.selectOption = (a) => {
        const el = resolve(a.el);
        if (!el || tag(el) !== 'select')
            return false;
        Array.from(selectOptions(el)).forEach((o, i) => optionSelected.set.call(o, i === a.index));
        return true;
    };
    api.getAttribute = (a) => {
        const el = resolve(a.el);
        return el ? attrOf(el, a.name) : null;
    };
    api.setAttribute = (a) => {
        const el = resolve(a.el);
        if (!el)
            return false;
        try {
            if (same(a.name, 'value') && tag(el) === 'input')
                inputValue.set.call(el, a.value);
            else if (a.value === '')
                removeAttr(el, a.name);
            else
                setAttr(el, a.name, a.value);
            return true;
        } catch (e) {
            return false;  // not a valid attribute name
        }
    };
    api.label = (a) => {
        const el = resolve(a.el);
        if (!el)
            return null;
        // A field in a shadow root is labelled by the markup of that root.
        const root = rootOf(el);
        const body = bodyOf(ownerDocumentOf(el));
        const markup = isShadowRoot(root) ? shadowMarkup(root) : body ? serialize(body) : '';
        return { markup, tag: tagNameOf(el), name: attrOf(el, 'name'), id: attrOf(el, 'id') };
    };
    api.formInfo = (a) => {
        const el = resolve(a.el);
        if (!el || tag(el) !== 'form')
            return null;
        return { id: formId(el), name: formName(el), method: formMethod(el), action: formAction(el) };
    };
    api.findForm = (a) => describe(query(['form'], [a.name], [a.value], !!a.prefix, '')[0] || null);
    api.getForm = (a) => {
        const el = resolve(a.el);
        return el ? { node: true, form: describe(formOfNode(el)) } : { node: false, form: null };
    };
    // The focus on a field, as a person clicking into it before sending. A
    // page that empties the field on its focus gets what was filled typed
    // again (the person would type it now); emptied: a field filled since the
    // last focus, in the same form, is empty all the same, and the form must
    // not be sent so.
    api.focus = (a) => {
        let el = resolve(a.el);
        if (!el)
            return { node: false, focused: false };
        if (!isVisible(el) || !FIELD_TAGS.includes(tag(el)))
            return { node: true, focused: false };
        const before = textOf(el);
        focusOf(el);
        el = resolve(a.el);
        if (!el)
            return { node: false, focused: false };
        if (filled.has(a.el.i) && before && textOf(el) === '') {
            if (activeIn(el) !== el)
                focusOf(el);
            setAs(el, { kind: tag(el) === 'textarea' ? 7 : 1, value: before });
        }
        lastFocused = a.el;
        const form = formOfNode(el);
        let emptied = false;
        const kept = [];
        for (const id of filled) {
            const other = resolve({ c: token, i: id });
            if (!other || formOfNode(other) !== form || ownerDocumentOf(other) !== ownerDocumentOf(el))
                continue;
            if (textOf(other) === '')
                emptied = true;
            kept.push(id);
        }
        // A window that gets the focus back only now (after a dialog of
        // ours) runs the field's focus handler then: Enter types it again.
        sendGuard = {
            ids: kept,
            retype: filled.has(a.el.i) && textOf(el) ? { id: a.el.i, value: textOf(el) } : null,
        };
        filled.clear();
        const answer = { node: true, focused: activeIn(el) === el };
        if (emptied)
            answer.emptied = true;
        return answer;
    };
    api.fireEvent = (a) => {
        const el = resolve(a.el);
        if (!el)
            return null;
        return dispatch(el, new Event(a.name, { bubbles: true, cancelable: true })) ? 1 : 0;
    };
    // The form's default button: its first submit button, as Enter uses.
    function defaultButton(form) {
        for (const el of Array.from(formElements(form))) {
            const t = tag(el), type = (typeOf(el) || (t === 'button' ? 'submit' : '')).toLowerCase();
            if ((t === 'button' || t === 'input') && (type === 'submit' || (t === 'input' && type === 'image')))
                return el;
        }
        return null;
    }

    // Whether the fields filled before the last focus still hold their
    // values, the focused one typed again where its focus emptied it.
    function stillFilled() {
        const g = sendGuard;
        if (!g)
            return true;
        if (g.retype) {
            const el = resolve({ c: token, i: g.retype.id });
            if (el && textOf(el) === '')
                setAs(el, { kind: tag(el) === 'textarea' ? 7 : 1, value: g.retype.value });
        }
        return g.ids.every((id) => {
            const el = resolve({ c: token, i: id });
            return !el || textOf(el) !== '';
        });
    }

    // Whether a password field the fill wrote in this form is empty now (the
    // page emptied it): such a form is never sent.
    function passwordEmptied(form) {
        for (const id of passwordsWritten) {
            const el = resolve({ c: token, i: id });
            if (el && formOfNode(el) === form && textOf(el) === '')
                return true;
        }
        return false;
    }
    // A box of the form that still reads "Password" would send that word as the
    // password: its page never showed the password field it stands in for.
    function standInLeft(form) {
        return Array.from(formElements(form)).some(
            (el) => textBox(el) && attrOf(el, 'name') !== '' && !hasAttr(el, 'disabled') &&
                    READS_PASSWORD.test(textOf(el)));
    }

    // As the person's own click on the form's submit button (or Enter in a
    // form without one): the page's submit handlers run and decide. 'left'
    // when the page left the post to the browser: it goes out now, and only
    // seeing its request tells that it did (a handler may have stopped the
    // page's loading or navigated elsewhere); 'lost' when the page took the
    // form out of its document meanwhile, so nothing goes out; 'kept' when
    // the page's own handler stopped the browser's post (it may send by
    // script, or wait for a control of its own); '' when refused: by the
    // browser's own validation (no submit event at all), a disabled button,
    // a password the page emptied, or a box that still reads "Password". The
    // agent does not hold a post it starts itself: it carries the saved
    // login, nothing to offer for saving.
    function submitLikeAPerson(form) {
        const button = defaultButton(form);
        if (button && hasAttr(button, 'disabled'))
            return '';
        if (passwordEmptied(form) || standInLeft(form))
            return '';
        // A submit event does not leave a shadow root: heard at the form's own root.
        const root = rootOf(form);
        const last = isShadowRoot(root) ? root : ownerDocumentOf(form).defaultView || root;
        let heard = null;
        let byGet = false;
        const hear = (event) => {
            if (event.target === form)
                heard = event;
        };
        // After the page's own handlers: a post the browser would make by GET
        // carries the password in the address, and is stopped.
        const guard = (event) => {
            if (event.target !== form || event.defaultPrevented)
                return;
            const own = overrides(event.submitter || null);
            const method = own.method !== undefined ? own.method.toLowerCase() : formMethod(form);
            if (method === 'get' && holdsPassword(form)) {
                event.preventDefault();
                byGet = true;
            }
        };
        root.addEventListener('submit', hear, true);
        last.addEventListener('submit', guard, false);
        ownSubmit = true;
        try {
            formRequestSubmit(form, ...(button ? [button] : []));
        } finally {
            ownSubmit = false;
            root.removeEventListener('submit', hear, true);
            last.removeEventListener('submit', guard, false);
        }
        if (!heard || byGet)
            return '';
        if (heard.defaultPrevented)
            return 'kept';
        return connected(form) ? 'left' : 'lost';
    }
    let ownSubmit = false;  // the agent's own submit is under way

    // Where the form's post goes: the submit button's own address, else the form's.
    function postAddress(form) {
        const button = defaultButton(form);
        const own = overrides(button);
        if (own.action === undefined)
            return formAction(form);
        try {
            return new URL(own.action, urlOf(ownerDocumentOf(form))).href;
        } catch (e) {
            return formAction(form);
        }
    }

    function holdsPassword(form) {
        return Array.from(formElements(form)).some(
            (el) => tag(el) === 'input' && typeOf(el).toLowerCase() === 'password' && textOf(el) !== '');
    }

    // The form submitted as its own button does, answered as Enter's form is:
    // {step: 'form', to} when the page left the post to the browser, whose
    // side sees the request go out; 'form-kept' when the page's handler kept
    // it; false when nothing went.
    api.submit = (a) => {
        const el = resolve(a.el);
        if (!el || tag(el) !== 'form' || !stillFilled())
            return false;
        const sent = submitLikeAPerson(el);
        if (sent === 'left')
            return { step: 'form', to: postAddress(el) };
        return sent === 'kept' ? 'form-kept' : false;
    };

    const BUTTONS = 'button,input[type=submit],input[type=button],input[type=image],[role=button]';
    // Controls beside a password that never sign in: a person clicks them to
    // show the password, be remembered, or get a new one.
    const HELPER_WORDS = /show|hide|reveal|view|eye|toggle|forgot|reset|remember|recover|help|cancel|back/i;
    function helperControl(button) {
        if (hasAttr(button, 'aria-pressed') || hasAttr(button, 'aria-controls'))
            return true;
        const words = [button.textContent || '', attrOf(button, 'value'), attrOf(button, 'aria-label'),
                       attrOf(button, 'title'), attrOf(button, 'id'), attrOf(button, 'name'),
                       attrOf(button, 'class')].join(' ');
        return HELPER_WORDS.test(words);
    }
    // The one visible button of the nearest container around the field that
    // holds any; null where that container holds several (which one signs in
    // is a guess, and a wrong one may do harm) or where it is a helper.
    function onlyButton(field) {
        for (let node = parentOf(field); node; node = parentOf(node)) {
            if (nodeTypeOf(node) !== Node.ELEMENT_NODE)
                continue;
            const buttons = [];
            gather(node, BUTTONS, buttons, new Set());
            const shown = buttons.filter((b) => isVisible(b) && !hasAttr(b, 'disabled'));
            if (shown.length)
                return shown.length === 1 && !helperControl(shown[0]) ? shown[0] : null;
        }
        return null;
    }

    // Enter on the field the binding focused last. A script cannot press a key
    // the page trusts, so: a form is submitted as Enter would; without one,
    // the page gets Enter's key events (step "keys") and, when it did not take
    // them, its one login button is clicked (step "button"). "none": nothing
    // the page accepts was found, and the person must send it; "unsure": the
    // page kept its form's post, and no control of the form is clicked for it
    // (the one beside the password may show it, or reset it). A form whose
    // post the page left to the browser answers {step: 'form', to: its
    // address}: the browser side sees the request go out, or says it is
    // unsure; 'form-lost': the page took that form away, and nothing went.
    api.pressEnter = (a) => {
        const el = lastFocused ? resolve(lastFocused) : null;
        if (!el || !stillFilled())
            return 'none';
        const form = formOfNode(el);
        if (form && a.step === 'button')
            return 'unsure';
        if (form) {
            const sent = submitLikeAPerson(form);
            if (sent === 'left')
                return { step: 'form', to: postAddress(form) };
            return sent === 'lost' ? 'form-lost' : sent === 'kept' ? 'form-kept' : 'none';
        }
        if (a.step === 'button') {
            const button = onlyButton(el);
            if (!button)
                return 'none';
            clickOf(button);
            return 'button';
        }
        const key = { key: 'Enter', code: 'Enter', keyCode: 13, which: 13, charCode: 0,
                      bubbles: true, cancelable: true, composed: true };
        let taken = !dispatch(el, new KeyboardEvent('keydown', key));
        if (!taken)
            taken = !dispatch(el, new KeyboardEvent('keypress', { ...key, charCode: 13 }));
        dispatch(el, new KeyboardEvent('keyup', key));
        return taken ? 'keys-taken' : 'keys';
    };
    // The address without user name and password: those may hide the real
    // host from a careless reader and must not travel further.
    api.url = () => {
        try {
            const url = new URL(urlOf(document));
            url.username = '';
            url.password = '';
            return url.href;
        } catch (e) {
            return urlOf(document);
        }
    };

    // Form posts. While the binding asks for them (__quilletSubmit exists), a
    // post that the page leaves to the browser is held back here, before any
    // navigation starts, so the page that posted can still be read; then it
    // goes on exactly as it would have (resumeSubmit).
    const held = new Map();
    let nextPost = 1;
    const crlf = (text) => text.replace(/\r\n|\r|\n/g, '\r\n');
    // A submit button's own formaction, formmethod, formenctype and formtarget win over the form's.
    const overrides = (submitter) => {
        const result = {};
        if (submitter)
            for (const name of formMethodAttr)
                if (hasAttr(submitter, 'form' + name))
                    result[name] = getAttr(submitter, 'form' + name);
        return result;
    };
    // Fields the person typed a password into that read as text when sent:
    // one shown with the eye button (a password field a moment before), or
    // a text field masked by the page's style and marked as a password.
    const wasPassword = new WeakSet();
    const notePassword = (event) => {
        const el = event.composedPath()[0];
        if (tag(el) === 'input' && typeOf(el).toLowerCase() === 'password')
            wasPassword.add(el);
    };
    const maskedPassword = (el) => {
        const tokens = attrOf(el, 'autocomplete').toLowerCase().split(/\s+/);
        if (!tokens.includes('current-password') && !tokens.includes('new-password'))
            return false;
        const view = ownerDocumentOf(el).defaultView;
        const style = view ? view.getComputedStyle(el) : null;
        const security = style ? style.getPropertyValue('-webkit-text-security') : '';
        return security !== '' && security !== 'none';
    };
    const typedPasswords = (form) => {
        const names = [];
        for (const el of formElements(form)) {
            const name = getAttr(el, 'name');
            if (tag(el) !== 'input' || !name || typeOf(el).toLowerCase() === 'password')
                continue;
            if (wasPassword.has(el) || maskedPassword(el))
                names.push(crlf(name));
        }
        return names;
    };
    const onSubmit = (event) => {
        const notify = globalThis.__quilletSubmit;
        if (typeof notify !== 'function' || event.defaultPrevented || !event.isTrusted || ownSubmit)
            return;
        const form = event.target;
        if (!form || tag(form) !== 'form')
            return;
        const submitter = event.submitter || null;
        const own = overrides(submitter);
        const post = own.method !== undefined ? own.method.toLowerCase() === 'post' : formMethod(form) === 'post';
        if (!post)
            return;
        event.preventDefault();
        const id = nextPost++;
        // The passwords the fill wrote, as they go out now: a page that
        // empties one when the window gets the focus back must not send it empty.
        const written = [];
        for (const k of passwordsWritten) {
            const el = resolve({ c: token, i: k });
            if (el && formOfNode(el) === form && textOf(el) !== '')
                written.push({ id: k, value: textOf(el) });
        }
        held.set(id, { form, submitter, written });
        let action = formAction(form);
        if (own.action !== undefined) {
            try {
                action = new URL(own.action, urlOf(ownerDocumentOf(form))).href;
            } catch (e) {}
        }
        const pairs = [];
        for (const [name, value] of new FormData(form, submitter))
            pairs.push([crlf(name), typeof value === 'string' ? crlf(value) : value.name]);
        notify(JSON.stringify({
            id,
            url: action,
            frameUrl: api.url(),
            topFrame: window === window.top,
            contentType: own.enctype !== undefined ? own.enctype : formEnctype(form),
            postData: new URLSearchParams(pairs).toString(),
            passwords: typedPasswords(form),
        }));
    };

    // A submit event leaves neither a shadow root nor a frame: the agent
    // listens in each open shadow root the person reaches (focus, click or
    // key on the way in) and in each frame of its origin as it loads.
    const watched = new WeakSet();
    const watchRoot = (root) => {
        if (!watched.has(root)) {
            watched.add(root);
            root.addEventListener('submit', onSubmit, false);
        }
    };
    const watchShadows = (event) => {
        for (const node of event.composedPath())
            if (isShadowRoot(node))
                watchRoot(node);
        // A closed root hides from the event's path: followed from its host
        // along the focus, where the browser lets the agent in.
        for (let node = event.target, depth = 0; node && depth < 32; depth++) {
            const root = nodeTypeOf(node) === Node.ELEMENT_NODE ? shadowOf(node) : null;
            if (!root)
                break;
            watchRoot(root);
            node = shadowActive(root);
        }
    };
    const watchFrames = (win) => {
        for (let i = 0; i < win.length; i++) {
            let doc = null;
            try {
                const child = win[i];
                if (child.origin !== window.origin)
                    continue;
                doc = child.document;
                if (!doc)
                    continue;
                watchWindow(child, doc);
            } catch (e) {
                continue;  // another origin
            }
        }
    };
    const watchWindow = (win, doc) => {
        if (watched.has(doc))
            return;
        watched.add(doc);
        win.addEventListener('submit', onSubmit, false);
        for (const name of ['focusin', 'click', 'keydown'])
            win.addEventListener(name, watchShadows, true);
        for (const name of ['focusin', 'input', 'keydown'])
            win.addEventListener(name, notePassword, true);
        // A frame's load does not reach its window's listeners: the document's, in capture.
        doc.addEventListener('load', (event) => {
            if (tag(event.target) === 'iframe' || tag(event.target) === 'frame')
                watchFrames(win);
        }, true);
        watchFrames(win);
    };
    watchWindow(window, document);

    api.resumeSubmit = (a) => {
        const entry = held.get(a.id);
        held.delete(a.id);
        if (!entry || !connected(entry.form))
            return false;
        const { form, submitter, written } = entry;
        for (const w of written) {
            const el = resolve({ c: token, i: w.id });
            if (el && textOf(el) === '')
                setAs(el, { kind: 2, value: w.value });
        }
        // submit() sends no second submit event (the page's handlers ran once
        // already); what the submit button adds is put back by hand.
        const saved = [];
        for (const [name, value] of Object.entries(overrides(submitter))) {
            saved.push([name, hasAttr(form, name) ? getAttr(form, name) : null]);
            setAttr(form, name, value);
        }
        let stand = null;
        const submitterName = submitter ? getAttr(submitter, 'name') : null;
        if (submitterName) {
            stand = ownerDocumentOf(form).createElement('input');
            setAttr(stand, 'type', 'hidden');
            setAttr(stand, 'name', submitterName);
            inputValue.set.call(stand, submitter.value);
            submitter.after(stand);
            if (formOwner.input(stand) !== form)
                setAttr(stand, 'form', formId(form));
        }
        try {
            formSubmit(form);
        } finally {
            if (stand)
                stand.remove();
            for (const [name, value] of saved)
                value === null ? removeAttr(form, name) : setAttr(form, name, value);
        }
        return true;
    };

    // What a person would use each field for, from the page's own signals
    // first: whether they can see it, its autocomplete tokens, how many
    // password fields its form has and what they hold; names only where those
    // leave it open. trap: hidden from people while its form has a field of
    // its kind they can see (robots fill those, and sites refuse them); role
    // of a password field: 'current' or 'new'; asks: its form wants a new
    // password ('new': a sign-up, 'change': beside the current one).
    const TEXT_TYPES = ['', 'text', 'email', 'tel', 'number', 'url', 'search'];
    // A text field the page masks itself and marks as the current password.
    function maskedAt(el) {
        if (tag(el) !== 'input' || !['', 'text'].includes(typeOf(el).toLowerCase()))
            return false;
        if (!attrOf(el, 'autocomplete').toLowerCase().split(/\s+/).includes('current-password'))
            return false;
        const view = ownerDocumentOf(el).defaultView;
        const style = view ? view.getComputedStyle(el) : null;
        const security = style ? style.getPropertyValue('-webkit-text-security') : '';
        return !!security && security !== 'none';
    }
    // The text of a box standing in for the password until a person clicks into it.
    const READS_PASSWORD = /^\s*(enter\s+)?(your\s+)?(password|passwort|pass\s?word|mot de passe|contrase\u00f1a|senha|wachtwoord)\s*:?\s*$/i;
    const readsPassword = (el) => READS_PASSWORD.test(textOf(el) || attrOf(el, 'placeholder'));
    const textBox = (el) => tag(el) === 'input' && ['', 'text'].includes(typeOf(el).toLowerCase());
    // Text boxes that read "Password" in a form that shows no password field:
    // each gets the focus as a person's click would give it, and the page's
    // own focus handler shows what it is. turned: the box became a password
    // field itself; revealed: a password field (to the box it stood in for)
    // that the page showed and focused instead. The focus goes back where it
    // was; the page may turn the box back on its blur, as it does while the
    // person has typed nothing.
    function probeStandIns(list, seenAt) {
        const turned = new Set(), revealed = new Map();
        const isPassword = (el) => tag(el) === 'input' && (typeOf(el).toLowerCase() === 'password' || maskedAt(el));
        const groupOf = (el) => formOfNode(el) || ownerDocumentOf(el);
        const shown = new Set(list.filter((el) => isPassword(el) && seenAt(el)).map(groupOf));
        const candidates = list.filter((el) => textBox(el) && !shown.has(groupOf(el)) && !maskedAt(el) &&
                                                readsPassword(el) && seenAt(el));
        for (const el of candidates) {
            const before = activeIn(el);
            focusOf(el);
            const now = activeIn(el);
            if (connected(el) && typeOf(el).toLowerCase() === 'password')
                turned.add(el);
            else if (now && now !== el && list.includes(now) && isPassword(now) && isVisible(now))
                revealed.set(now, el);
            const active = activeIn(el);
            if (active && active !== before && FIELD_TAGS.includes(tag(active)))
                blurOf(active);
            if (before && before !== activeIn(el) && FIELD_TAGS.includes(tag(before)))
                focusOf(before);
        }
        for (const el of turned)
            turnsOnFocus.add(handle(el));
        for (const [field, standIn] of revealed)
            revealedBy.set(handle(field), { c: token, i: handle(standIn) });
        return { turned, revealed, standIns: new Set(revealed.values()) };
    }

    // A browser whose window is behind another program's (the add-on's own
    // window, say) moves the focus without telling the page: its focus
    // handlers run only once the window has the keyboard back. A stand-in
    // would not show what it is, and a page that empties its password on the
    // focus would do so between the fill and the send. So where the page
    // holds a password field or a box reading "Password", the answer waits for
    // its window to get the focus back, at most ms; true when it has it. A tab
    // in the background never gets it, and does not wait.
    api.settleFocus = (a) => {
        const doc = document;
        if (hasFocusOf(doc) || doc.visibilityState !== 'visible')
            return true;
        const asksPassword = (el) => tag(el) === 'input' &&
                                     (typeOf(el).toLowerCase() === 'password' || (textBox(el) && readsPassword(el)));
        if (!collect(['input']).list.some(asksPassword))
            return true;
        const view = window;
        return new Promise((resolve) => {
            const settled = () => {
                if (!hasFocusOf(doc))
                    return;
                done();
            };
            const done = () => {
                clearTimeout(timer);
                unlisten(view, 'focus', settled, true);
                resolve(hasFocusOf(doc));
            };
            const timer = setTimeout(done, Math.max(0, Math.min(Number(a.ms) || 0, 10000)));
            listen(view, 'focus', settled, true);
        });
    };

    function purposesOf(list, seenAt, turned = new Set()) {
        const kindOf = (el) => {
            const t = tag(el);
            const type = typeOf(el).toLowerCase();
            if (t !== 'input')
                return t;
            return type === 'password' || maskedAt(el) || turned.has(el) ? 'password'
                 : TEXT_TYPES.includes(type) ? 'text' : type;
        };
        const groups = new Map();  // a form, or the document of fields outside any, -> indexes
        list.forEach((el, k) => {
            const key = formOfNode(el) || ownerDocumentOf(el);
            if (!groups.has(key))
                groups.set(key, []);
            groups.get(key).push(k);
        });
        const seen = list.map((el) => seenAt(el));
        const result = list.map((el, k) => ({ trap: false, role: '', asks: '', seen: seen[k], masked: maskedAt(el) }));
        const mark = (el) => {
            const tokens = attrOf(el, 'autocomplete').toLowerCase().split(/\s+/);
            return tokens.includes('new-password') ? 'new' : tokens.includes('current-password') ? 'current' : '';
        };
        const named = (el, words) => words.test(attrOf(el, 'name') + ' ' + attrOf(el, 'id'));
        // What a person reads for the field: its name, hints, labels, and the
        // text of a container that holds no other field.
        const reads = (el, words) => {
            const texts = [attrOf(el, 'name'), attrOf(el, 'id'), attrOf(el, 'placeholder'), attrOf(el, 'aria-label')];
            for (const label of Array.from(el.labels || []))
                texts.push(label.textContent || '');
            const up = parentOf(el);
            if (up && nodeTypeOf(up) === Node.ELEMENT_NODE) {
                const others = [];
                gather(up, FIELD_TAGS.join(','), others, new Set());
                if (others.length === 1)
                    texts.push((up.textContent || '').slice(0, 200));
            }
            return words.test(texts.join(' '));
        };
        for (const members of groups.values()) {
            const seenKinds = new Set(members.filter((k) => seen[k]).map((k) => kindOf(list[k])));
            for (const k of members)
                result[k].trap = !seen[k] && seenKinds.has(kindOf(list[k]));
            const passwords = members.filter((k) => kindOf(list[k]) === 'password' && !result[k].trap);
            if (!passwords.length)
                continue;
            const marks = passwords.map((k) => mark(list[k]));
            let roles;
            if (marks.some((m) => m)) {
                // Marked fields as marked; an unmarked one after a new password repeats it.
                const firstNew = marks.indexOf('new');
                roles = marks.map((m, n) => m || (firstNew >= 0 && n > firstNew ? 'new' : 'current'));
            } else if (passwords.length === 1) {
                roles = ['current'];
            } else if (passwords.length === 2) {
                // The same text twice is a new password and its confirmation;
                // two texts, the current one and a new one.
                const [a, b] = passwords.map((k) => textOf(list[k]));
                const change = a !== b || (a === '' && (named(list[passwords[0]], /old|current|existing/i) ||
                                                        reads(list[passwords[1]], /\bnew\b/i)));
                roles = change ? ['current', 'new'] : ['new', 'new'];
            } else {
                roles = passwords.map((k, n) => (n === 0 ? 'current' : 'new'));
            }
            const asks = roles.includes('new') ? (roles.includes('current') ? 'change' : 'new') : '';
            passwords.forEach((k, n) => (result[k].role = roles[n]));
            for (const k of members)
                result[k].asks = asks;
        }
        return result;
    }

    // The whole document in one answer, for an operation that decides from it
    // and then writes in one call (applyBatch): for each field and form what
    // the binding's queries read, in the order of their answers. Frames of
    // another origin are counted, never entered.
    api.snapshot = () => {
        const { list, denied } = collect(FIELD_TAGS);
        const forms = collect(['form']).list;
        const formAt = new Map();
        forms.forEach((form, k) => formAt.set(form, k));
        const listed = forms.length;
        const formRef = (form) => {
            if (!formAt.has(form)) {
                formAt.set(form, forms.length);
                forms.push(form);
            }
            return formAt.get(form);
        };
        // Hidden, by node, so ancestors shared by many fields are styled once.
        const hidden = new Map();
        const hiddenAt = (node) => {
            if (!node)
                return false;
            if (hidden.has(node))
                return hidden.get(node);
            let result = false;
            if (nodeTypeOf(node) === Node.ELEMENT_NODE) {
                const view = ownerDocumentOf(node).defaultView;
                const style = view ? view.getComputedStyle(node) : null;
                result = !!style && (style.display === 'none' || style.visibility.toLowerCase() === 'hidden');
            }
            result = result || hiddenAt(parentOf(node));
            hidden.set(node, result);
            return result;
        };
        // Whether a person can see the field and reach it: rendered, with a
        // size, on the page, and not kept from people on purpose (aria-hidden,
        // inert, out of the tab order, clipped to a dot). Sites put trap
        // fields so that only robots fill them.
        const clipped = new Map();
        const clippedAt = (node) => {
            if (!node)
                return false;
            if (clipped.has(node))
                return clipped.get(node);
            let result = false;
            if (nodeTypeOf(node) === Node.ELEMENT_NODE) {
                result = same(attrOf(node, 'aria-hidden'), 'true') || hasAttr(node, 'inert');
                if (!result) {
                    const view = ownerDocumentOf(node).defaultView;
                    const style = view ? view.getComputedStyle(node) : null;
                    if (style && style.overflow !== 'visible') {
                        const r = rectOf(node);
                        result = r.width <= 1 || r.height <= 1;
                    }
                }
            }
            result = result || clippedAt(parentOf(node));
            clipped.set(node, result);
            return result;
        };
        // Styles that leave a field on the page but show people nothing of it:
        // faded out, clipped away, its text and frame transparent.
        const faded = new Map();
        const fadedAt = (node) => {
            if (!node)
                return false;
            if (faded.has(node))
                return faded.get(node);
            let result = false;
            if (nodeTypeOf(node) === Node.ELEMENT_NODE) {
                const view = ownerDocumentOf(node).defaultView;
                const style = view ? view.getComputedStyle(node) : null;
                if (style) {
                    result = parseFloat(style.opacity) < 0.05 ||
                             /opacity\(\s*0*(\.0*)?%?\s*\)/.test(style.filter) ||
                             clipsAll(style);
                }
                // The body of a closed <details>: only its summary shows.
                const up = parentOf(node);
                if (!result && up && tag(up) === 'details' && !hasAttr(up, 'open') && tag(node) !== 'summary')
                    result = true;
            }
            result = result || fadedAt(parentOf(node));
            faded.set(node, result);
            return result;
        };
        const clipsAll = (style) => {
            const inset = /^inset\(\s*(\d+(?:\.\d+)?)%/.exec(style.clipPath || '');
            if (inset && parseFloat(inset[1]) >= 50)
                return true;
            if (/^circle\(\s*0(px|%)?[\s)]/.test(style.clipPath || ''))
                return true;
            const rect = /^rect\(([^)]*)\)/.exec(style.clip || '');
            if (rect && (style.position === 'absolute' || style.position === 'fixed')) {
                const [top, right, bottom, left] = rect[1].split(/[\s,]+/).map((v) => parseFloat(v) || 0);
                return right - left <= 1 || bottom - top <= 1;
            }
            return false;
        };
        const alpha = (color) => {
            if (color === 'transparent')
                return 0;
            const m = /rgba?\(([^)]*)\)/.exec(color || '');
            const parts = m ? m[1].split(/[\s,/]+/).filter((v) => v) : [];
            return parts.length === 4 ? parseFloat(parts[3]) : 1;
        };
        // A field whose text and frame are both transparent shows nothing.
        const inkless = (el) => {
            const view = ownerDocumentOf(el).defaultView;
            const style = view ? view.getComputedStyle(el) : null;
            if (!style || alpha(style.color) > 0.05)
                return false;
            const sides = ['Top', 'Right', 'Bottom', 'Left'];
            const framed = sides.some((side) => parseFloat(style['border' + side + 'Width']) > 0 &&
                                                alpha(style['border' + side + 'Color']) > 0.05);
            return !framed && alpha(style.backgroundColor) <= 0.05;
        };
        const fixedAt = (el) => {
            for (let node = el; node; node = parentOf(node)) {
                if (nodeTypeOf(node) !== Node.ELEMENT_NODE)
                    continue;
                const view = ownerDocumentOf(node).defaultView;
                const style = view ? view.getComputedStyle(node) : null;
                if (style && style.position === 'fixed')
                    return true;
            }
            return false;
        };
        // The element a click at the field's centre reaches is the field (or
        // its label): nothing of the page's covers it.
        const onTop = (el, r) => {
            const view = ownerDocumentOf(el).defaultView;
            if (!view)
                return true;
            const x = r.left + r.width / 2, y = r.top + r.height / 2;
            if (x < 0 || y < 0 || x >= view.innerWidth || y >= view.innerHeight)
                return true;  // out of the window now, where scrolling leads: not tested
            const root = rootOf(el);
            let hit = null;
            try {
                hit = root.elementFromPoint(x, y);
            } catch (e) {
                return true;
            }
            if (!hit || hit === el || (el.contains && el.contains(hit)))
                return true;
            for (let node = hit; node; node = parentOf(node))
                if (tag(node) === 'label' && node.control === el)
                    return true;
            return false;
        };
        const seenAt = (el) => {
            if (hiddenAt(el) || attrOf(el, 'tabindex').trim() === '-1')
                return false;
            const r = rectOf(el);
            if (r.width < 5 || r.height < 5)
                return false;
            const view = ownerDocumentOf(el).defaultView;
            const x = view ? view.scrollX : 0;
            const y = view ? view.scrollY : 0;
            if (r.right + x <= 0 || r.bottom + y <= 0)
                return false;  // left of or above the page, where no scrolling leads
            if (view && fixedAt(el) && (r.top >= view.innerHeight || r.left >= view.innerWidth || r.bottom <= 0 || r.right <= 0))
                return false;  // fixed outside the window: scrolling never brings it in
            const scroller = ownerDocumentOf(el).scrollingElement;
            if (scroller && (r.top + y >= scroller.scrollHeight || r.left + x >= scroller.scrollWidth))
                return false;  // below or right of where the page scrolls
            if (clippedAt(parentOf(el)) || fadedAt(el) || inkless(el))
                return false;
            return onTop(el, r);
        };
        // The same-origin frames around the element, as indexes from the top
        // window (whose parent is itself; a script world's own window object
        // need not be the one the document names).
        const framePath = (el) => {
            const path = [];
            for (let win = ownerDocumentOf(el).defaultView; win && win.parent !== win; win = win.parent) {
                let k = 0;
                while (k < win.parent.length && win.parent[k] !== win)
                    k++;
                path.unshift(k);
            }
            return path;
        };
        const attrs = (el, names) => {
            const result = {};
            for (const name of names)
                result[name] = attrOf(el, name);
            return result;
        };
        const probed = probeStandIns(list, seenAt);
        if (probed.turned.size || probed.revealed.size) {
            // The page's handlers may have restyled it meanwhile.
            hidden.clear();
            clipped.clear();
            faded.clear();
        }
        // A password field shown on its stand-in's focus is seen where the
        // stand-in is; the stand-in itself is no field to type into.
        const seenNow = (el) => probed.revealed.has(el) || (!probed.standIns.has(el) && seenAt(el));
        const purposes = purposesOf(list, seenNow, probed.turned);
        const fields = list.map((el, k) => {
            const t = tag(el);
            const turned = probed.turned.has(el);
            const chain = [];
            for (let node = parentOrForm(el, 'form'); node; node = parentOrForm(node, 'form'))
                if (nodeTypeOf(node) === Node.ELEMENT_NODE && tag(node) === 'form')
                    chain.push(formRef(node));
            const owner = formOfNode(el);
            return {
                i: handle(el),
                tag: t,
                // A stand-in as what it turns into: a password field, and
                // empty unless the person typed into it.
                type: turned ? 'password' : typeOf(el),
                attrs: attrs(el, ['id', 'name', 'autocomplete', 'onfocus', 'maxlength']),
                value: turned && typeOf(el).toLowerCase() !== 'password' ? ''
                     : t === 'input' ? inputValue.get.call(el) : t === 'textarea' ? textareaValue.get.call(el) : '',
                checked: t === 'input' ? inputChecked.get.call(el) : false,
                options:
                    t === 'select'
                        ? Array.from(selectOptions(el), (o) => ({ selected: optionSelected.get.call(o), text: compareText(o) }))
                        : [],
                visible: !hiddenAt(el) || probed.revealed.has(el),
                purpose: purposes[k],
                form: owner ? formRef(owner) : -1,
                forms: chain,
                shadow: isShadowRoot(rootOf(el)),
                frame: framePath(el),
            };
        });
        notePlaces(list);
        return {
            doc: token,
            url: api.url(),
            opaque: window.origin === 'null',
            denied,
            fields,
            forms: forms.map((form, k) => ({
                i: handle(form),
                listed: k < listed,
                attrs: attrs(form, ['id', 'name', 'action']),
                info: { id: formId(form), name: formName(form), method: formMethod(form), action: formAction(form) },
            })),
        };
    };

    // Applies what an operation decided from its snapshot, in one call: values
    // (as typing does, see write), events, attributes and options, in the
    // order given, then the focus on a field when one is named. Nothing is
    // applied when the document's site is not the one the caller checked, when
    // it is sandboxed, or when an element is gone (with no successor in this
    // document) or changed its kind since it was read: a page that took its
    // form away gets no half of a login.
    api.applyBatch = (a) => {
        let site = '';
        try {
            site = new URL(urlOf(document)).origin;
        } catch (e) {}
        if (window.origin === 'null' || site === 'null' || site !== a.site)
            return { refused: 'site' };
        const ops = Array.isArray(a.ops) ? a.ops : [];
        const elements = ops.map((op) => resolve(op.el));
        const focus = a.focus ? resolve(a.focus) : null;
        if (elements.some((el) => !el) || (a.focus && !focus))
            return { refused: 'gone' };
        for (let k = 0; k < ops.length; k++)
            if (ops[k].op === 'value' && (tag(elements[k]) !== ops[k].tag ||
                                          (typeOf(elements[k]) !== ops[k].type && !turnsInto(ops[k].el, ops[k]))))
                return { refused: 'changed' };
        // The page's own handlers run between the steps (focus, input,
        // change) and may render the form anew: each step goes to the
        // successors of the fields it names; when one has none, the rest is
        // not written and what was is put back, so no half of a login stays.
        const whole = () => ops.every((op) => resolve(op.el));
        const undo = [];
        sendGuard = null;
        for (let k = 0; k < ops.length; k++) {
            const op = ops[k];
            let applied = whole();
            const el = applied ? resolve(op.el) : null;
            if (applied && op.op === 'value') {
                applied = !!writeAs(op.el, op, whole, (field) => {
                    const before = stateOf(field);
                    undo.push(() => putBack(field, before));
                });
            } else if (applied && op.op === 'event') {
                api.fireEvent(op);
            } else if (applied && op.op === 'attr' && same(String(op.name), 'value') && tag(el) === 'input') {
                const before = stateOf(el);
                undo.push(() => putBack(el, before));
                api.setAttribute(op);
            } else if (applied && op.op === 'attr') {
                const name = String(op.name);
                const before = hasAttr(el, name) ? getAttr(el, name) : null;
                undo.push(() => {
                    try {
                        before === null ? removeAttr(el, name) : setAttr(el, name, before);
                    } catch (e) {}
                });
                api.setAttribute(op);
            } else if (applied && op.op === 'option') {
                const before = stateOf(el);
                undo.push(() => putBack(el, before));
                api.selectOption(op);
            }
            if (!applied) {
                for (const step of undo.reverse())
                    step();
                return { refused: 'gone', applied: k };
            }
        }
        return { done: true, focus: focus ? api.focus({ el: a.focus }) : null };
    };

    // The document's token, for binding the calls that follow to it.
    api.document = () => ({ doc: token, url: api.url(), opaque: window.origin === 'null' });

    // A call names the document it is meant for; any other document (the one
    // that replaced it in the tab, say) refuses it. Only these may name none.
    const unbound = new Set(['document', 'url', 'resumeSubmit', 'snapshot', 'settleFocus']);
    Object.defineProperty(globalThis, '__quilletAgent', {
        value: (name, args) => {
            if (!Object.prototype.hasOwnProperty.call(api, name))
                throw new Error('no such method: ' + name);
            const doc = args ? args.doc : undefined;
            if (doc !== undefined ? doc !== token : !unbound.has(name))
                throw new Error('another document');
            return api[name](args || {});
        },
    });
})();
