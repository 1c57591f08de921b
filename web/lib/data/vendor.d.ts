declare module 'garbados-crypt' {
  export default class Crypt {
    constructor(password: string, salt?: Uint8Array, opts?: object);
    static import(password: string, exportString: string): Promise<Crypt>;
    static deriveKey(password: Uint8Array | string, salt?: Uint8Array, opts?: object): Promise<{ key: Uint8Array; salt: Uint8Array }>;
    export(): Promise<string>;
    encrypt(plaintext: string): Promise<string>;
    decrypt(ciphertext: string): Promise<string>;
  }
}
declare module 'crypto-pouch' {
  const plugin: { transform: unknown; crypto: unknown; removeCrypto: unknown };
  export default plugin;
}
declare module 'pouchdb-browser' {
  const PouchDB: unknown;
  export default PouchDB;
}
declare module 'pouchdb-node' {
  const PouchDB: unknown;
  export default PouchDB;
}
declare module 'pouchdb-find' {
  const plugin: unknown;
  export default plugin;
}
declare module 'pouchdb-adapter-memory' {
  const plugin: unknown;
  export default plugin;
}
declare module 'dompurify' {
  interface SanitizeOptions {
    ALLOWED_TAGS?: string[];
    ALLOWED_ATTR?: string[];
    ALLOW_DATA_ATTR?: boolean;
    ALLOWED_URI_REGEXP?: RegExp;
  }
  interface AttributeHookData {
    attrName: string;
    attrValue: string;
    keepAttr: boolean;
  }
  interface Purifier {
    sanitize(html: string, options?: SanitizeOptions): string;
    addHook(entryPoint: 'uponSanitizeAttribute', hook: (node: Element, data: AttributeHookData) => void): void;
  }
  // Called with a window, it makes a purifier of its own (hooks stay with it).
  const DOMPurify: Purifier & ((window: Window) => Purifier);
  export default DOMPurify;
}
