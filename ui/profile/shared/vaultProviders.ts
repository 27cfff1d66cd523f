// The provider table the profile's sections share: the API Keys rows in display
// order and their display rules.

export type ProviderAccent = 'emerald' | 'cyan' | 'amber' | 'sky' | 'orange' | 'rose' | 'violet' | 'lime';

export interface VaultProvider {
  id: string;
  label: string;
  placeholder: string;
  accent: ProviderAccent;
  type: 'cloud' | 'local';
}

const BULLETS = '••••••••';

export const vaultProviders: readonly VaultProvider[] = [
  { id: 'openai', label: 'OpenAI', placeholder: `sk-proj-${BULLETS}`, accent: 'emerald', type: 'cloud' },
  { id: 'anthropic', label: 'Anthropic', placeholder: `sk-ant-${BULLETS}`, accent: 'cyan', type: 'cloud' },
  { id: 'grok', label: 'Grok (xAI)', placeholder: `xai-${BULLETS}`, accent: 'amber', type: 'cloud' },
  { id: 'google', label: 'Google Gemini', placeholder: `AIza${BULLETS}`, accent: 'sky', type: 'cloud' },
  { id: 'mistral', label: 'Mistral AI', placeholder: BULLETS, accent: 'orange', type: 'cloud' },
  { id: 'deepseek', label: 'DeepSeek', placeholder: `sk-${BULLETS}`, accent: 'rose', type: 'cloud' },
  { id: 'ollama', label: 'Ollama (Local)', placeholder: 'http://localhost:11434', accent: 'violet', type: 'local' },
  { id: 'lmstudio', label: 'LM Studio (Local)', placeholder: 'http://localhost:1234', accent: 'lime', type: 'local' },
  { id: 'wandb', label: 'Weights & Biases', placeholder: 'Key from wandb.ai/authorize', accent: 'rose', type: 'cloud' },
];

/** The vault id of the SIEM webhook's Authorization value. */
export const SIEM_AUTH_ID = 'siem_webhook';

export const DESKTOP_ONLY_CREDENTIALS =
  'Credentials are only available in the desktop app — the browser build cannot store keys securely.';
export const DESKTOP_ONLY_STORAGE = 'Key storage requires the desktop app.';

/** The input's placeholder: a replace hint once stored, else the row's own. */
export function keyPlaceholder(row: VaultProvider, stored: boolean): string {
  if (!stored) return row.placeholder;
  return row.type === 'local' ? 'Paste new endpoint to replace…' : 'Paste new key to replace…';
}

/** The save button's label. */
export function saveLabel(stored: boolean, saved: boolean): 'SAVED!' | 'UPDATE' | 'SAVE' {
  if (saved && !stored) return 'SAVED!';
  return stored ? 'UPDATE' : 'SAVE';
}
