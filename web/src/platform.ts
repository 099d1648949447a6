export type Platform = 'mac' | 'windows' | 'other';

/** The platform named by the web view's user-agent text: "Mac" first, then "Windows", else other. */
export function detectPlatform(userAgent: string | undefined = globalThis.navigator?.userAgent): Platform {
  const ua = (userAgent ?? '').toLowerCase();
  if (ua.includes('mac')) return 'mac';
  if (ua.includes('windows')) return 'windows';
  return 'other';
}
