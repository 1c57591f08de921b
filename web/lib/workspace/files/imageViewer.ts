// The full-window image viewer: wheel and pinch zoom within 0.5 to 3 about the centre.
export const MIN_ZOOM = 0.5;
export const MAX_ZOOM = 3;

export const clampZoom = (zoom: number) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));

// One wheel step is 0.1: down zooms out, up zooms in.
export const wheelZoom = (zoom: number, deltaY: number) => clampZoom(Math.round((zoom + (deltaY > 0 ? -0.1 : 0.1)) * 10) / 10);

export function showImageViewer(src: string, title = ''): () => void {
  const layer = document.createElement('div');
  layer.dataset.testid = 'image-viewer';
  layer.setAttribute('role', 'dialog');
  layer.setAttribute('aria-label', title || '图片预览');
  layer.style.cssText = 'position:fixed;inset:0;background:rgba(0,0,0,0.6);z-index:9999;display:flex;align-items:center;justify-content:center;';

  const image = document.createElement('img');
  image.src = src;
  image.alt = title;
  image.style.cssText = 'max-width:70vw;max-height:70vh;transition:transform 0.3s;transform-origin:center;';

  const close = document.createElement('button');
  close.type = 'button';
  close.textContent = '关闭';
  close.style.cssText = 'position:absolute;top:40px;right:40px;padding:6px 16px;border-radius:8px;background:#fff;color:#0C1124;';

  let zoom = 1;
  let pinch = 0;
  const apply = () => (image.style.transform = `scale(${zoom})`);
  const distance = (e: TouchEvent) => Math.hypot(e.touches[0].clientX - e.touches[1].clientX, e.touches[0].clientY - e.touches[1].clientY);
  const remove = () => layer.remove();

  close.addEventListener('click', remove);
  layer.addEventListener('click', (e) => e.target === layer && remove());
  layer.addEventListener(
    'wheel',
    (e) => {
      e.preventDefault();
      zoom = wheelZoom(zoom, e.deltaY);
      apply();
    },
    { passive: false },
  );
  layer.addEventListener('touchstart', (e) => e.touches.length === 2 && (pinch = distance(e)));
  layer.addEventListener('touchmove', (e) => {
    if (e.touches.length !== 2 || pinch === 0) return;
    const now = distance(e);
    zoom = clampZoom(zoom * (now / pinch));
    pinch = now;
    apply();
  });

  layer.append(image, close);
  document.body.append(layer);
  return remove;
}
