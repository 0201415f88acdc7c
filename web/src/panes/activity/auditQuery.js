// The query text of one page of the activity log, as list_audit passes it on
// to the server unchanged.

export const auditPageSize = 100;

// Form encoding (letters, digits and "*-._" kept, a blank as "+", every other
// UTF-8 byte as %XX) is exactly what URLSearchParams serialises.
export function auditQuery(action, before) {
  const params = new URLSearchParams();
  if (action) params.append('action', action);
  if (before !== undefined && before !== null) params.append('before', before);
  params.append('limit', String(auditPageSize));
  return `?${params.toString()}`;
}
