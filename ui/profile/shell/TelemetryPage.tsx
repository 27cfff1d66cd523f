import { Activity } from 'lucide-react';

/** The audit log page; the table and export come with the host's log commands. */
export function TelemetryPage() {
  return (
    <section className="flex flex-col items-center gap-2 py-10 font-mono text-slate-400">
      <Activity aria-hidden size={20} className="text-emerald-400" />
      <h1 className="text-sm font-bold tracking-widest text-slate-200">TELEMETRY LOG</h1>
      <p className="text-xs">The audit log viewer is not available in this build yet.</p>
    </section>
  );
}
