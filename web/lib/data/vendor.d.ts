declare module 'garbados-crypt' {
  export default class Crypt {
    constructor(password: string, salt?: Uint8Array, opts?: object);
    static import(password: string, exportString: string): Promise<Crypt>;
    export(): Promise<string>;
    encrypt(plaintext: string): Promise<string>;
    decrypt(ciphertext: string): Promise<string>;
  }
}
declare module 'crypto-pouch' {
  const plugin: { transform: unknown; crypto: unknown; removeCrypto: unknown };
  export default plugin;
}
