// The part of dom-to-image the sheets use (the package ships no types).
declare module 'dom-to-image' {
  interface Options {
    quality?: number;
    bgcolor?: string;
    style?: Record<string, string>;
    width?: number;
    height?: number;
    filter?: (node: Node) => boolean;
  }
  const domtoimage: {
    toPng(node: Node, options?: Options): Promise<string>;
    toJpeg(node: Node, options?: Options): Promise<string>;
  };
  export default domtoimage;
}
