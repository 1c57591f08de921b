import type { HandleClientError } from '@sveltejs/kit';
import { wireDataLayer } from '$lib/data/wiring';

// Unexpected errors go to the console; the router's error page shows the rest.
export const handleError: HandleClientError = ({ error }) => {
  console.error(error);
};

// Before any page: the session, the back-end client and the databases meet here.
wireDataLayer();
