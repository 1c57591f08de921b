import type { HandleClientError } from '@sveltejs/kit';

// Unexpected errors go to the console; the router's error page shows the rest.
export const handleError: HandleClientError = ({ error }) => {
  console.error(error);
};
