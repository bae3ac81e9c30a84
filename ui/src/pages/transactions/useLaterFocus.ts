// Focuses a field once its dialog has taken the focus for itself on opening.
import { useEffect, useRef } from 'react';

export function useLaterFocus<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  useEffect(() => {
    const timer = setTimeout(() => ref.current?.focus(), 0);
    return () => clearTimeout(timer);
  }, []);
  return ref;
}
