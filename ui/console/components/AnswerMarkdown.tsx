import { memo, useState } from 'react';
import Markdown, { type Components } from 'react-markdown';
import { codeLanguage, markdownUrl, nodeText, safeLinkHref } from '../model/markdown';

/** Copies through the clipboard API, or the older copy command where that is refused. */
async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    try {
      return document.execCommand('copy');
    } catch {
      return false;
    } finally {
      area.remove();
    }
  }
}

function CopyButton({ text }: { text: string }) {
  const [state, setState] = useState<'idle' | 'copied' | 'failed'>('idle');
  return (
    <button
      type="button"
      title="Copy this code"
      aria-label="Copy code"
      onClick={() => {
        void copyText(text).then((ok) => setState(ok ? 'copied' : 'failed'));
      }}
      className="focus-ring absolute right-0.5 top-0.5 rounded border border-slate-700 bg-black/80 px-1 text-[9px] tracking-widest text-slate-400 hover:text-slate-200"
    >
      {state === 'copied' ? 'COPIED' : state === 'failed' ? 'COPY FAILED' : 'COPY'}
    </button>
  );
}

const components: Components = {
  a: ({ href, children }) => {
    const safe = typeof href === 'string' ? safeLinkHref(href) : null;
    if (safe === null) return <span data-md="not-a-link">{children}</span>;
    // A new-window link: the host opens it in the default browser, and only on a person's click.
    return (
      <a href={safe} target="_blank" rel="noopener noreferrer" title={safe} className="text-sky-300 underline">
        {children}
      </a>
    );
  },
  img: ({ alt }) => <span className="text-slate-500">{alt ? `[${alt}]` : '[image]'}</span>,
  pre: ({ node, children }) => {
    const code = nodeText(node as Parameters<typeof nodeText>[0]);
    const first = node?.children[0];
    const language = first && first.type === 'element' ? codeLanguage(String(first.properties.className ?? '')) : null;
    return (
      <div className="relative my-1">
        <pre
          data-language={language ?? undefined}
          className="overflow-x-auto rounded border border-slate-800 bg-slate-950 p-1 pr-10 font-mono text-[10px]"
        >
          {children}
        </pre>
        <CopyButton text={code.endsWith('\n') ? code.slice(0, -1) : code} />
      </div>
    );
  },
  code: ({ children, className }) => <code className={`font-mono text-emerald-200 ${className ?? ''}`}>{children}</code>,
  p: ({ children }) => <p className="my-1 whitespace-pre-wrap break-words">{children}</p>,
  ul: ({ children }) => <ul className="my-1 list-disc pl-4">{children}</ul>,
  ol: ({ children }) => <ol className="my-1 list-decimal pl-4">{children}</ol>,
  h1: ({ children }) => <p className="my-1 font-bold text-slate-200">{children}</p>,
  h2: ({ children }) => <p className="my-1 font-bold text-slate-200">{children}</p>,
  h3: ({ children }) => <p className="my-1 font-bold text-slate-200">{children}</p>,
  h4: ({ children }) => <p className="my-1 font-bold">{children}</p>,
  h5: ({ children }) => <p className="my-1 font-bold">{children}</p>,
  h6: ({ children }) => <p className="my-1 font-bold">{children}</p>,
  blockquote: ({ children }) => <blockquote className="my-1 border-l-2 border-slate-700 pl-1.5">{children}</blockquote>,
  em: ({ children }) => <em className="italic">{children}</em>,
  strong: ({ children }) => <strong className="font-bold text-slate-100">{children}</strong>,
};

/** A model's answer as CommonMark: raw HTML stays text, only http(s) links are links. */
export const AnswerMarkdown = memo(function AnswerMarkdown({ text }: { text: string }) {
  return (
    <div data-testid="markdown" className="break-words">
      <Markdown components={components} urlTransform={markdownUrl} skipHtml={false}>
        {text}
      </Markdown>
    </div>
  );
});
