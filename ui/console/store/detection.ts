// One detection sweep: probe every known runtime port at once and collect the
// runtimes that answered with at least one model.

import { probeLocalPort } from '../../lib/hostCommands';
import { RUNTIME_IDS, RUNTIMES } from '../model/channelState';
import { readLocalEndpoints } from '../model/consoleSettings';
import { readProbeResult } from '../model/hostResults';
import type { DetectedRuntime } from '../model/localBinding';

/** The ports to probe: the defaults with the stored ports laid over them. */
export function sweepTargets(): Record<string, number> {
  const targets: Record<string, number> = {};
  for (const id of RUNTIME_IDS) targets[id] = RUNTIMES[id].defaultPort;
  return { ...targets, ...readLocalEndpoints() };
}

/**
 * Probes every target and resolves with what answered, keyed by the runtime id each
 * result names; null when no probe succeeded.
 */
export async function runDetectionSweep(): Promise<Record<string, DetectedRuntime> | null> {
  const targets = Object.entries(sweepTargets());
  const outcomes = await Promise.allSettled(
    targets.map(([id, port]) => probeLocalPort(port, id).then((r) => readProbeResult(r, port))),
  );
  const found = Object.create(null) as Record<string, DetectedRuntime>;
  let any = false;
  for (const outcome of outcomes) {
    if (outcome.status !== 'fulfilled' || outcome.value === null) continue;
    found[outcome.value.id] = { port: outcome.value.port, models: outcome.value.models };
    any = true;
  }
  return any ? found : null;
}
