import avatar from './assets/default_avatar.svg';

// Shown where a user has no face image (home header, roster).
export const defaultAvatarUrl: string = avatar;
