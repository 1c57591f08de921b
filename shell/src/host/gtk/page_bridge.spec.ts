// The page bridge's script, run as the shell runs it: its text called with the shell's
// values, here on a stand-in window.
import { describe, expect, it, vi } from 'vitest';
import source from './page_bridge.js?raw';

const origin = 'quorvant://localhost';
const values = {
  origin, handler: 'quorvant', token: 'tok', whole: 2 << 20, part: 256 << 10, texts: 20 << 20, piece: 256 << 10,
  nativeJson: 64 << 20, nativePiece: 1 << 20, nativeBytes: 1024 << 20,
};

type Message = Record<string, unknown>;
type Bridge = { invoke(name: string, args?: unknown): Promise<unknown> };

// Runs the script on a window of its own; the message channel answers every call with
// its own message.
function load(page: Record<string, unknown> = {}, at = origin, shell: Partial<typeof values> = {}) {
  const sent: Message[] = [];
  const postMessage = vi.fn(async (m: Message) => (sent.push(m), JSON.stringify({ ok: m.name !== 'fails', value: m })));
  const window: Record<string, unknown> = { webkit: { messageHandlers: { quorvant: { postMessage } } }, ...page };
  new Function('window', 'location', `${source}(${JSON.stringify({ ...values, ...shell })});`)(window, { origin: at });
  return { window, bridge: window.__quorvant as Bridge | undefined, sent };
}

describe('page bridge script', () => {
  it('serves only its own origin, frozen, and takes the page channel object off the window', () => {
    const native = { open: vi.fn(), call: vi.fn() };
    const elsewhere = load({ __quorvantNative: native }, 'https://example.com');
    expect([elsewhere.bridge, elsewhere.window.__quorvantNative]).toEqual([undefined, native]);

    const own = load({ __quorvantNative: native });
    expect('__quorvantNative' in own.window).toBe(false);
    expect(native.open).toHaveBeenCalledWith('tok', expect.any(Function));
    expect(Object.isFrozen(own.bridge)).toBe(true);
    expect(Object.getOwnPropertyDescriptor(own.window, '__quorvant')).toMatchObject({ writable: false, configurable: false });
  });

  it('sends a small call with the token and rejects with the failure value', async () => {
    const { bridge, sent } = load();
    await expect(bridge!.invoke('get_app_version')).resolves.toEqual({ t: 'tok', name: 'get_app_version', json: '{}' });
    const failure = { t: 'tok', name: 'fails', json: '{"a":1}' };
    await expect(bridge!.invoke('fails', { a: 1 })).rejects.toEqual(failure);
    expect(sent).toEqual([{ t: 'tok', name: 'get_app_version', json: '{}' }, failure]);
  });

  it('sends a long text member ahead in pieces that split no surrogate pair', async () => {
    const piece = 40000;
    const text = 'a'.repeat(piece - 1) + '😀' + 'b'.repeat(30000);  // the pair straddles the first cut
    const { bridge, sent } = load({}, origin, { piece });
    await bridge!.invoke('plugin:fs|write_text_file', { path: 'p', text });
    const ahead = sent.slice(0, -1).map((m) => m.text as string);
    expect(ahead.map((t) => t.length)).toEqual([piece - 1, 30002]);
    expect(ahead.join('')).toBe(text);
    expect(sent.at(-1)).toMatchObject({ t: 'tok', json: '{"path":"p"}', keys: ['text'], counts: [2], ahead: sent[0].ahead });
  });

  it('hands a call to the page channel when it takes it, and its answer settles the call', async () => {
    let answer: (id: number, text: string) => void = () => {};
    const native = { open: (_: string, a: typeof answer) => (answer = a), call: vi.fn(() => true) };
    const { bridge, sent } = load({ __quorvantNative: native });
    const reply = bridge!.invoke('get_app_version', { a: 1 });
    expect(native.call).toHaveBeenCalledWith(1, 'get_app_version', '{"a":1}', [], []);
    answer(1, JSON.stringify({ ok: true, value: 'v' }));
    await expect(reply).resolves.toBe('v');
    expect(sent).toEqual([]);
  });
});
