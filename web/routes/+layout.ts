// A single-page application: each route has its prerendered page shell and the
// page itself renders only in the client.
export const ssr = false;
export const prerender = true;
