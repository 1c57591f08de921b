// The shell's commands as the data layer calls them: the reply or the failure (which
// may be null) passes through unchanged.
import { invoke } from '$lib/webshell/ipc';

export function callCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(name, args);
}
