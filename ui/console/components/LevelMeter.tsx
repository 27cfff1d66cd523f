import { memo } from 'react';
import type { ChannelHue } from '../model/channelState';
import { litSegments, METER_SEGMENTS, segmentColour, type SegmentColour } from '../model/display';

const LIT: Readonly<Record<SegmentColour, string>> = {
  rose: 'bg-rose-500 shadow-[0_0_6px_rgba(244,63,94,0.8)]',
  amber: 'bg-amber-400 shadow-[0_0_6px_rgba(251,191,36,0.7)]',
  emerald: 'bg-emerald-400 shadow-[0_0_6px_rgba(52,211,153,0.7)]',
  cyan: 'bg-cyan-400 shadow-[0_0_6px_rgba(34,211,238,0.7)]',
};

interface LevelMeterProps {
  level: number;
  paused: boolean;
  hue: ChannelHue;
}

/** Twelve segments, bottom to top, in a column 84 px high. */
export const LevelMeter = memo(function LevelMeter({ level, paused, hue }: LevelMeterProps) {
  const lit = litSegments(level, paused);
  const positions = Array.from({ length: METER_SEGMENTS }, (_, i) => METER_SEGMENTS - i);
  return (
    <div
      className="flex h-[84px] w-3 flex-col justify-between"
      role="meter"
      aria-label="Level"
      aria-valuemin={0}
      aria-valuemax={METER_SEGMENTS}
      aria-valuenow={lit}
      data-lit={lit}
    >
      {positions.map((position) => {
        const on = position <= lit;
        const top = position === lit;
        return (
          <span
            key={position}
            className={`block h-[5px] w-full rounded-[1px] ${on ? `${LIT[segmentColour(position, hue)]} ${top ? 'opacity-60' : 'animate-flicker'}` : 'bg-slate-700/20'}`}
          />
        );
      })}
    </div>
  );
});
