// The protections page's cards: what each layer does, in the order the page shows them.

export type Accent = 'emerald' | 'cyan' | 'amber' | 'sky' | 'rose';

export interface ProtectionCard {
  title: string;
  accent: Accent;
  icon:
    | 'globe'
    | 'server'
    | 'mic'
    | 'gauge'
    | 'network'
    | 'key'
    | 'sliders'
    | 'radar'
    | 'shield'
    | 'check'
    | 'radio'
    | 'scan'
    | 'badge'
    | 'undo'
    | 'siren'
    | 'ban';
  text: string;
}

export const PROTECTION_CARDS: readonly ProtectionCard[] = [
  {
    title: 'GRID CONNECT',
    accent: 'cyan',
    icon: 'globe',
    text: 'One switch for every automatic call that leaves the machine. On Sovereign, cloud dispatch, W&B LIVE streaming and the SIEM webhook are refused before a request is even built. Local channels keep working, and manual actions such as a webhook test are untouched.',
  },
  {
    title: 'CLOUD / LOCAL CHANNELS',
    accent: 'emerald',
    icon: 'server',
    text: 'Each channel flips between its cloud provider and a model server on this machine, and keeps that choice across restarts. LOCAL takes the first runtime no other channel holds; its port and loaded models are probed again every twenty seconds.',
  },
  {
    title: 'CHANNEL TALKBACK',
    accent: 'cyan',
    icon: 'mic',
    text: 'Hold the talk button and speak: the recording is transcribed on this machine and never stored. The text lands in the prompt box and goes through the injection shield like anything typed. "Channel [1–3], [action]" commands act on one channel without reaching a model.',
  },
  {
    title: 'TOKEN CIRCUIT BREAKER',
    accent: 'emerald',
    icon: 'gauge',
    text: 'Every channel has its own cap: dollars at the provider’s input and output rates on CLOUD, thousands of tokens on LOCAL. A channel that reaches it pauses in place and shows a TOKEN RESET button. A global cap on the master bus watches all cloud spend together.',
  },
  {
    title: 'NETWORK ZERI DUREVAVA',
    accent: 'emerald',
    icon: 'network',
    text: 'Every agent request is checked against a port blocklist before the socket opens, and again on every redirect. SSH (22) and mail (25, 465, 587) are always refused. It guards what this program sends; it is not a system firewall.',
  },
  {
    title: 'MASTER API KEY MASKING',
    accent: 'emerald',
    icon: 'key',
    text: 'API keys live only in the operating system’s credential store. The window only ever holds a masked hint of each key, and there is no reveal button: the whole key is read by the native side at the moment of a request.',
  },
  {
    title: 'MUTE / SOLO CHANNEL CONTROLS',
    accent: 'cyan',
    icon: 'sliders',
    text: 'MUTE hides a channel’s output but keeps it running and metered. PAUSE freezes it. KILL stops it and unloads its local model. SOLO suspends every other channel until it is lifted.',
  },
  {
    title: 'AGENTIC ENVIRONMENT DETECTION',
    accent: 'cyan',
    icon: 'radar',
    text: 'An on-demand sweep finds model servers on this machine and the models they have loaded, attaches them to LOCAL channels and probes them again every twenty seconds. .env files in your projects are read for provider keys, which are only stored when you save them.',
  },
  {
    title: 'AUTOMATED STOP-LOSS BUDGET CAP',
    accent: 'cyan',
    icon: 'shield',
    text: 'Per-channel caps pause single models; the global cap freezes every channel at once when the combined cloud spend reaches it. LOCAL channels spend no money and stay outside the global sum, governed by their own token caps.',
  },
  {
    title: 'RFT PERFORMANCE SLIDER',
    accent: 'amber',
    icon: 'check',
    text: 'Levels 1 and 2 show answers as they come. Levels 3 to 5 have one or two other channels review each answer first; all reviewers must agree or the answer is withheld. A local reviewer is preferred, since it costs nothing.',
  },
  {
    title: 'W&B TELEMETRY STREAM',
    accent: 'rose',
    icon: 'radio',
    text: 'Position 1 logs token usage on this machine only. Position 2 also streams batched session traces to your own W&B project with the key from your vault. OFF sends and queues nothing.',
  },
  {
    title: 'CONTEXT INJECTION SHIELD',
    accent: 'amber',
    icon: 'scan',
    text: 'Before a prompt leaves, look-alike letters are folded, invisible characters stripped, known bypass phrases neutralised and hidden base64 payloads caught. Each block is logged by category — never the content.',
  },
  {
    title: 'AGENT IDENTITY BADGING',
    accent: 'sky',
    icon: 'badge',
    text: 'Each channel gets its own Ed25519 key pair for the session. Cloud requests carry the prompt’s signature and the public key in headers, so the run log can tell which channel asked what.',
  },
  {
    title: 'CHANNEL ROLLBACK',
    accent: 'sky',
    icon: 'undo',
    text: 'A five-step undo per channel, kept in memory only. It cleans the strip back to the previous turn; tokens already spent are not refunded.',
  },
  {
    title: 'SIEM WEBHOOK',
    accent: 'amber',
    icon: 'siren',
    text: 'Blocked injections and blocked ports are posted to your Splunk HEC, Datadog or generic JSON webhook. The optional authorization value lives in the credential store, not in settings.',
  },
  {
    title: 'CUSTOM PORT BLOCKLIST',
    accent: 'amber',
    icon: 'ban',
    text: 'Add your own ports on top of the built-in list. They are checked by the same logic, before any connection opens and on every redirect.',
  },
];
