// A text of at most `maxLines` lines that shrinks (down to `minScale` of its size) until it fits
// its box, again whenever the box's width or the page's fonts change.
import { useLayoutEffect, useRef, useState, type CSSProperties } from 'react';

import { fitScale, fitsBox } from './fitText';

export function FitText({
  text,
  style,
  fontSize,
  lineHeight,
  maxLines,
  minScale = 0.7,
  testId,
}: {
  text: string;
  style: CSSProperties;
  fontSize: number;
  lineHeight: number;
  maxLines: number;
  minScale?: number;
  testId?: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [scale, setScale] = useState(1);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    let live = true;
    const fit = () => {
      if (!live) return;
      const layOut = (candidate: number) => {
        element.style.fontSize = `${fontSize * candidate}px`;
        element.style.lineHeight = `${lineHeight * candidate}px`;
      };
      const best = fitScale((candidate) => {
        layOut(candidate);
        return fitsBox(element, maxLines, lineHeight * candidate);
      }, minScale);
      layOut(best);
      setScale(best);
    };
    fit();
    void document.fonts?.ready.then(fit);
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(fit) : null;
    observer?.observe(element);
    return () => {
      live = false;
      observer?.disconnect();
    };
  }, [text, fontSize, lineHeight, maxLines, minScale]);
  return (
    <div
      ref={ref}
      data-testid={testId}
      style={{
        ...style,
        fontSize: fontSize * scale,
        lineHeight: `${lineHeight * scale}px`,
        maxWidth: '100%',
        overflowWrap: 'anywhere',
        overflow: 'hidden',
        display: '-webkit-box',
        WebkitLineClamp: maxLines,
        WebkitBoxOrient: 'vertical',
      }}
    >
      {text}
    </div>
  );
}
