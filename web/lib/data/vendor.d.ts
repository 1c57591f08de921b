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
  const DOMPurify: { sanitize(html: string): string };
  export default DOMPurify;
}
