// The shell's pages and the platform badges of the dashboard.

export type Page = 'dashboard' | 'profile' | 'telemetry' | 'protections';

export interface PlatformBadge {
  label: string;
  /** A platform this build is run and tested on. */
  tested: boolean;
}

/** What the badges claim is what is true of this build: it is made and tested on Linux. */
export const PLATFORM_BADGES: readonly PlatformBadge[] = [
  { label: 'LINUX PLATFORMS', tested: true },
  { label: 'MAC WORKSTATIONS', tested: false },
  { label: 'WINDOWS ENVIRONMENTS', tested: false },
];

export const PLATFORM_NOTE =
  'Linux is where this build runs and is tested. macOS and Windows builds compile from the same source but have not been run on real Mac or Windows hardware yet — treat them as beta until a real device confirms them.';

export function badgeText(badge: PlatformBadge): string {
  return badge.tested ? badge.label : `${badge.label} — BETA`;
}

export const TAGLINE =
  'A working station between you and your agents. Three channels on your own machine, each one metered, logged, and answerable — so you can see what they cost, what they were asked, and how far they reached.';

/**
 * The footer's storage badge. The macOS Keychain encrypts items with AES-256; other
 * systems' stores use their own schemes, so the badge names only what is true there.
 */
export function footerBadge(userAgent: string): string {
  return /Mac|iPhone|iPad/.test(userAgent) ? 'AES-256 ENCRYPTED' : 'OS KEYRING ENCRYPTED';
}

/** The signed-in user as the shell holds it: a refreshed session of the same user is no change. */
export function sameUser(
  a: { id: string; email: string | null } | null,
  b: { id: string; email: string | null } | null,
): boolean {
  return a === b || (a !== null && b !== null && a.id === b.id && a.email === b.email);
}

/**
 * The window's height in toolbar mode: the bar, or down to the bottom of the vault
 * drop-down while it is open so the drop-down can be seen.
 */
export function collapsedHeight(toolbarHeight: number | undefined, menuBottom: number | null): number | undefined {
  if (toolbarHeight === undefined) return undefined;
  return menuBottom === null ? toolbarHeight : Math.max(toolbarHeight, menuBottom);
}
