// The Composer's rules: which channels are offered, which are targets, when Send
// is possible, and what a send does to the composer's own state.

import { CHANNEL_IDS, type ChannelId, type Channels } from './channelState';
import { parseChannelCommand } from './channelCommands';
import type { SanitizeResult } from './sanitizer';
import { type ConsoleView, displayName, isSendable } from './selectors';

export const DEFAULT_SELECTION: readonly ChannelId[] = ['claude'];
export const NO_LIVE_CHANNELS = 'No live channels — revive one to send work.';
export const REPORT_FOOTER = 'The cleaned text was sent. Only the category was logged — never the content.';

/** The chip's label: the display name cut to 14 characters. */
export function chipLabel(view: ConsoleView, id: ChannelId): string {
  return Array.from(displayName(view, id)).slice(0, 14).join('');
}

/** Adds the channel to the selection or takes it out. */
export function toggleSelection(selected: readonly ChannelId[], id: ChannelId): ChannelId[] {
  return selected.includes(id) ? selected.filter((s) => s !== id) : CHANNEL_IDS.filter((c) => c === id || selected.includes(c));
}

/** The selected channels that are sendable now, in channel order. */
export function composerTargets(selected: readonly ChannelId[], channels: Channels): ChannelId[] {
  return CHANNEL_IDS.filter((id) => selected.includes(id) && isSendable(channels[id]));
}

export function isChannelCommand(prompt: string): boolean {
  try {
    return parseChannelCommand(prompt) != null;
  } catch {
    return false;
  }
}

/** Non-blank text, no send running, and a target or a channel command. */
export function canSend(prompt: string, sending: boolean, targets: readonly ChannelId[]): boolean {
  if (sending || typeof prompt !== 'string' || prompt.trim() === '') return false;
  return targets.length > 0 || isChannelCommand(prompt);
}

/** "→ 1 channel", "→ 3 channels", or "Pick a channel". */
export function targetSummary(count: number): string {
  if (count <= 0) return 'Pick a channel';
  return `→ ${count} channel${count === 1 ? '' : 's'}`;
}

export function isApplePlatform(userAgent: string): boolean {
  return /Mac|iPhone|iPad/.test(userAgent);
}

export function sendShortcutLabel(userAgent: string): string {
  return isApplePlatform(userAgent) ? '⌘↵' : 'Ctrl+↵';
}

export function promptPlaceholder(userAgent: string): string {
  return `Give your agents a task…  (${sendShortcutLabel(userAgent)} to send)`;
}

/** Enter with the Command or the Control key held. */
export function isSendShortcut(event: { key: string; metaKey: boolean; ctrlKey: boolean }): boolean {
  return event.key === 'Enter' && (event.metaKey || event.ctrlKey);
}

/** Keys that hold the talk button down like a pointer. */
export function isTalkKey(key: string): boolean {
  return key === ' ' || key === 'Enter';
}

/** The report's headline: "2 issues neutralised before send". */
export function reportHeadline(report: SanitizeResult): string {
  return `${report.threatCount} issue${report.threatCount > 1 ? 's' : ''} neutralised before send`;
}

export function reportLines(report: SanitizeResult): string[] {
  return report.threats.map((t) => `• ${t}`);
}

export interface ComposerSend {
  prompt: string;
  targets: readonly ChannelId[];
  sendPrompt: (prompt: string, targets: readonly ChannelId[]) => Promise<SanitizeResult>;
  setSending: (sending: boolean) => void;
  /** The report to show, or null to clear it. */
  setReport: (report: SanitizeResult | null) => void;
  clearPrompt: () => void;
}

/** One press of Send: the report is kept only when it found something; the box is emptied. */
export async function submitComposer(send: ComposerSend): Promise<void> {
  send.setSending(true);
  try {
    const report = await send.sendPrompt(send.prompt, send.targets);
    send.setReport(report && report.threatCount > 0 ? report : null);
    send.clearPrompt();
  } catch {
    // sendPrompt never fails; the box keeps its text if it somehow does.
  } finally {
    send.setSending(false);
  }
}
