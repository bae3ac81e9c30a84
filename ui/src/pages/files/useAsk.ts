// A question shown as a dialog and answered through a promise, for engines that ask
// the teacher in the middle of their work.
import { useCallback, useRef, useState } from 'react';

export interface Ask<Q, A> {
  question: Q | null;
  ask: (question: Q) => Promise<A>;
  answer: (value: A) => void;
}

export function useAsk<Q, A>(): Ask<Q, A> {
  const [question, setQuestion] = useState<Q | null>(null);
  const resolver = useRef<((value: A) => void) | null>(null);
  const ask = useCallback((q: Q) => {
    return new Promise<A>((resolve) => {
      resolver.current = resolve;
      setQuestion(q);
    });
  }, []);
  const answer = useCallback((value: A) => {
    const resolve = resolver.current;
    resolver.current = null;
    setQuestion(null);
    resolve?.(value);
  }, []);
  return { question, ask, answer };
}
