import React from 'react';
import { EmptyPane } from '../../widgets/EmptyPane.jsx';

export function TenantsPane() {
  return <EmptyPane title="Tenants" />;
}
