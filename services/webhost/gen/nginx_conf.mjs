// Writes the nginx configuration of the web host from the settings:
// object store, static host and the tile route, each under the path of its address.
// Usage: node nginx_conf.mjs SETTINGS OUT_CONF
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const webhost = path.dirname(here);
const [settingsFile, outFile] = process.argv.slice(2);
const abs = path.resolve(settingsFile);
const s = JSON.parse(fs.readFileSync(abs, 'utf8'));
const dataDir = path.resolve(path.dirname(abs), s.dataDir || 'var');
const dir = path.join(dataDir, 'webhost');

const q = (v) => '"' + String(v).replace(/(["\\$])/g, '\\$1') + '"';
const slashed = (p) => p.replace(/\/*$/, '/');
const origins = (Array.isArray(s.cors?.allowedOrigins) && s.cors.allowedOrigins.length ? s.cors.allowedOrigins : ['quorvant://localhost']).map(String);

const staticUrl = new URL(s.staticHost.url);
const ossUrl = new URL(s.objectStore.publicBase);
const writeUrl = new URL(s.objectStore.writeBase || s.objectStore.publicBase);
const tilesUrl = new URL(s.tiles.url);
const host = s.staticHost.host || staticUrl.hostname;
const port = Number(s.staticHost.port || staticUrl.port);
for (const [name, u] of [['objectStore.publicBase', ossUrl], ['objectStore.writeBase', writeUrl]]) {
  if (Number(u.port || 80) !== port) throw new Error(`${name} must be served on staticHost.port (${port})`);
}
if (slashed(writeUrl.pathname) !== slashed(ossUrl.pathname)) throw new Error('objectStore.writeBase and publicBase must share one path');

const staticPath = slashed(staticUrl.pathname);
const ossPath = slashed(ossUrl.pathname);
const tilesPath = slashed(tilesUrl.pathname);
const maxBody = Number(s.objectStore.maxBodyMB) || 64;
const tilesPort = Number(s.tiles.internalPort);
// The tile service may have a port of its own (then its paths start at the root, as the
// offline cache's file naming expects) or share the static host's port under a path.
const tilesOwnPort = Number(tilesUrl.port || 80) !== port ? Number(tilesUrl.port || 80) : 0;
const asRoot = process.getuid && process.getuid() === 0;

// What the object store serves as itself; everything else goes out as a download.
const OSS_TYPES = [
  ['image/png', 'png'], ['image/jpeg', 'jpg jpeg'], ['image/gif', 'gif'], ['image/webp', 'webp'], ['image/bmp', 'bmp'],
  ['application/pdf', 'pdf'], ['application/msword', 'doc'],
  ['application/vnd.openxmlformats-officedocument.wordprocessingml.document', 'docx'],
  ['application/vnd.ms-excel', 'xls'], ['application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', 'xlsx'],
];
const SHOWN = OSS_TYPES.flatMap(([, exts]) => exts.split(' '));

const cors = `    # CORS for everything the page fetches or paints into a canvas.
    add_header Access-Control-Allow-Origin $cors_origin always;
    add_header Access-Control-Allow-Methods "GET, HEAD, OPTIONS" always;
    add_header Access-Control-Allow-Headers "Accept, Accept-Language, Content-Type, Range, User-Agent, Cache-Control" always;
    add_header Access-Control-Expose-Headers "Content-Length, Content-Type, ETag, Last-Modified" always;
    add_header Access-Control-Max-Age 600 always;
    add_header Vary Origin always;

    # Stored objects are somebody's upload: never sniffed into something runnable, and
    # anything but an image, a PDF or an office document is a download.
    add_header X-Content-Type-Options nosniff always;
    add_header Content-Disposition $download_disposition always;

    if ($request_method = OPTIONS) { return 204; }
    # No name may climb out of its folder, encoded or not.
    if ($request_uri ~* "(/|%2f)(\\.|%2e){2}(/|%2f|\\?|$)") { return 400; }

`;
const tilesLocation = `    # tiles: token, switches and fallbacks live in the tile server
    location ${tilesPath} {
      proxy_pass http://127.0.0.1:${tilesPort};
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_hide_header Access-Control-Allow-Origin;
      proxy_read_timeout 120s;
    }
`;

const conf = `# generated at service start from ${abs}; do not edit
daemon off;
${asRoot ? 'user root;  # the data folder belongs to the user running the services' : ''}
worker_processes 2;
pid ${q(path.join(dir, 'nginx.pid'))};
error_log ${q(path.join(dir, 'error.log'))} warn;
events { worker_connections 1024; }

http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log ${q(path.join(dir, 'access.log'))};
  client_body_temp_path ${q(path.join(dir, 'temp', 'body'))};
  proxy_temp_path ${q(path.join(dir, 'temp', 'proxy'))};
  fastcgi_temp_path ${q(path.join(dir, 'temp', 'fastcgi'))};
  uwsgi_temp_path ${q(path.join(dir, 'temp', 'uwsgi'))};
  scgi_temp_path ${q(path.join(dir, 'temp', 'scgi'))};
  sendfile on;
  server_tokens off;
  charset utf-8;
  charset_types application/json text/plain;

  map $uri $download_disposition {
    default "";
    "~*^${ossPath}.*\\.(${SHOWN.join('|')})$" "";
    "~^${ossPath}" "attachment";
  }

  map $http_origin $cors_origin {
    default "";
${origins.map((o) => (o === '*' ? '    "~." "*";' : `    ${q(o)} $http_origin;`)).join('\n')}
  }

  server {
    listen ${host}:${port};
    server_name _;
    client_max_body_size ${maxBody}m;

${cors}    location = /_up { default_type text/plain; return 200 ${q('ok ' + (process.env.SERVICE_INSTANCE || ''))}; }

    # object store: public reads, writes only with the write credential
    location ${ossPath} {
      alias ${q(path.join(dir, 'oss') + '/')};
      autoindex off;
      types {
${OSS_TYPES.map(([t, exts]) => `        ${t} ${exts};`).join('\n')}
      }
      default_type application/octet-stream;
      dav_methods PUT DELETE;
      create_full_put_path on;
      dav_access user:rw group:r all:r;
      limit_except GET HEAD {
        auth_basic "object store";
        auth_basic_user_file ${q(path.join(dir, 'htpasswd'))};
      }
    }
    # the manual and the templates: read-only, also for the write credential
    location ${ossPath}doc/ {
      alias ${q(path.join(dir, 'oss', 'doc') + '/')};
      types { application/pdf pdf; }
      default_type application/octet-stream;
      limit_except GET HEAD { deny all; }
    }
    location ${ossPath}face/ {
      alias ${q(path.join(dir, 'static', 'face') + '/')};
      limit_except GET HEAD { deny all; }
    }

    # static host
    location ${staticPath} {
      alias ${q(path.join(dir, 'static') + '/')};
      limit_except GET HEAD { deny all; }
    }
    location ${staticPath}upgrade/ {
      alias ${q(path.join(dir, 'static', 'upgrade') + '/')};
      expires -1;
      limit_except GET HEAD { deny all; }
    }
    location ${staticPath}fonts/ {
      alias ${q(path.join(webhost, 'static', 'fonts') + '/')};
      types { application/x-protobuf pbf; }
      limit_except GET HEAD { deny all; }
    }
    location ${staticPath}docx/ {
      alias ${q(path.join(webhost, 'static', 'docx') + '/')};
      autoindex on;
      types { application/vnd.openxmlformats-officedocument.wordprocessingml.document docx; }
      limit_except GET HEAD { deny all; }
    }

${tilesOwnPort ? '' : tilesLocation}  }
${tilesOwnPort ? `
  server {
    listen ${host}:${tilesOwnPort};
    server_name _;
${cors}
${tilesLocation}  }
` : ''}}
`;
fs.writeFileSync(outFile, conf);
