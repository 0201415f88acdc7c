import React from 'react';
import { EmptyPane } from './EmptyPane.jsx';

export function TenantsPane() {
  return <EmptyPane title="Tenants" />;
}
